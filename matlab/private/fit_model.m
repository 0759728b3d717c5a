function fit = fit_model(y, X, Z, W, o, centre, zScale)
%FIT_MODEL  Estimation on checked data with checked options (see kavrel_fit).
%   Z is the index covariates less CENTRE (1 x p), the column means taken
%   off them, divided by ZSCALE (1 x p; ones when not standardised); a Grid
%   given as a matrix is in the units of the user's Z*theta and is moved
%   there (see index_units).
%   The plug-in kavrel is called in up to four stages:
%   1-2. the multistart search (see kavrel, input 13): every start fitted
%      with the middle knot candidate, the best distinct fits refined at
%      every candidate (BIC), which fixes theta, K and so the index values U;
%   3. with Bandwidth 'search' only: the plug-in's MSE search over
%      Multipliers * 1.06*Std(U_k)*Factor_k on the evaluation grid;
%   4. the final call at the chosen bandwidths, whose bias window is the
%      set of absolute bandwidths around each chosen bandwidth.
%   Every stage starts from the same directions with the same knot count
%   and tolerances, so the spline fit (theta, c) is the same in every stage.

n = numel(y);
d = size(X, 2);
p = size(Z, 2);
q = size(W, 2);
m = o.Order;
data = [y X Z W];
tol = o.Tolerance;
maxit = o.MaxIterations;
cands = o.Knots;
J1 = o.Window(1);
J2 = o.Window(2);
T = o.BiasTerms;
probeGrid = zeros(1, q);

% Stages 1 and 2: the plug-in's multistart search (one start when Start is
% given), knots by BIC when several candidates are given. The start it
% reports reproduces the fit as a one-start call, so the later stages start
% from it.
if ~isempty(o.Start)
    search = struct('Starts', o.Start);
elseif isscalar(o.Starts)
    search = struct('StartLevel', o.Starts);
else
    search = struct('Starts', o.Starts);
end
search.IndexQuantiles = [0.05 0.95];
search = with_threads(search, o.Threads);
% The kernel-sums mode of every call (0 exact, 1 running).
kernelSums = double(strcmp(o.KernelSums, 'running'));
search.KernelSums = kernelSums;
if ~isempty(o.FitsAtOnce)
    search.FitsAtOnce = o.FitsAtOnce;
end
out = cell(1, 9);
[out{:}] = kavrel(data, ones(p, q), probeGrid, cands, [p d m cands(end) q], o.Factor, ...
                  ones(1, q), [1 0 0 0], tol, maxit, double(numel(cands) > 1), 0, search);
theta = reshape(out{1}, p, q);
K = out{7};
diagnostics = out{9};
start = diagnostics.FinalStart;
if strcmp(diagnostics.Termination, 'iterationLimit')
    warning('kavrel:fit:notConverged', ...
            'The final fit stopped at the iteration limit (MaxIterations = %d) before its step fell below Tolerance; raise MaxIterations.', ...
            maxit);
end
screen = struct('candidates', diagnostics.Starts, 'rss', diagnostics.StartRss, ...
                'chosen', diagnostics.Chosen, 'knots', diagnostics.ScreenKnots, ...
                'screened', diagnostics.Screened, 'refined', diagnostics.Refined, ...
                'bic', diagnostics.Bic, 'start', start, ...
                'iterations', diagnostics.Iterations, 'termination', diagnostics.Termination);
% The plug-in also reports the 5% and 95% quantiles of each index and the
% rule-of-thumb bandwidths 1.06*Std(U_k)*Factor_k at the fitted directions.
ends = diagnostics.IndexQuantiles;
scale = diagnostics.Bandwidths;
% The rule needs a spread of every index; without one the plug-in would be
% handed bandwidths that are 0 or NaN for an input the user never gave.
for k = 1:q
    if ~(isfinite(scale(k)) && scale(k) > 0)
        error('kavrel:fit:degenerateIndex', ...
              ['The index of link %d has no usable spread (rule-of-thumb bandwidth %s); ' ...
               'its bandwidth cannot be set. Check Z for columns that are nearly constant.'], ...
              k, num2str(scale(k)));
    end
end

% Evaluation grid: by default G points over the central 90% of each index.
if isscalar(o.Grid)
    G = o.Grid;
    grid = zeros(G, q);
    for k = 1:q
        grid(:, k) = linspace(ends(1, k), ends(2, k), G)';
    end
else
    grid = o.Grid;
    % A grid given in the units of Z*theta, for the centred (and scaled) Z of the fit.
    [~, shift, factor] = index_units(theta, centre, zScale);
    if any(centre)
        grid = grid - repmat(shift, size(grid, 1), 1);
    end
    if any(factor ~= 1)
        grid = grid .* repmat(factor, size(grid, 1), 1);
    end
end

% Stage 3: bandwidths.
Sb = 2 * J1 + 1;
window = zeros(Sb, q);
factor = o.Factor;
searchInfo = struct();
if strcmp(o.Bandwidth, 'search')
    R = o.Multipliers;
    J = size(R, 1);
    out = cell(1, 9);
    [out{:}] = kavrel(data, start, grid, K, [p d m K q], o.Factor, R, [J J1 J2 T], ...
                      tol, maxit, 0, 1, with_threads(struct('KernelSums', kernelSums), o.Threads));
    % The chosen bandwidth is the window centre R(J1 + i, k) * scale(k) at the
    % position i the plug-in reports.
    H = R .* repmat(scale, J, 1);
    nw = J - (J1 + J2 + 1);
    chosen = out{9}.Bandwidths;
    position = out{9}.BandwidthPositions;
    mismatch = zeros(1, q);
    for k = 1:q
        i = position(k);
        mismatch(k) = abs(H(J1 + i, k) - chosen(k));
        window(:, k) = H(i:i + 2 * J1, k);
        factor(k) = R(J1 + i, k) * o.Factor(k);
    end
    searchInfo.candidates = H(J1 + (1:nw), :);
    searchInfo.position = position;
    searchInfo.mismatch = mismatch;
else
    window = repmat(scale, Sb, 1) .* repmat(1.1 .^ (-J1:J1)', 1, q);
end

% Stage 4: the final call, with the bootstrap of the bands and the profile
% scores of the standard errors when they are asked for.
args = {data, start, grid, K, [p d m K q], factor, window, [Sb J1 J2 T], tol, maxit, 0, 0};
% Grid points whose local-linear design is singular take the plug-in's
% fallback (the smallest wider bandwidth h*2^(i/4) with a regular design).
extra = struct('ProfileScores', double(~strcmp(o.Covariance, 'plugin')), 'Fallback', 1, ...
               'KernelSums', kernelSums);
extra = with_threads(extra, o.Threads);
if ~isempty(o.FitsAtOnce)
    extra.FitsAtOnce = o.FitsAtOnce;
end
replicates = 0;
first = 0;  % 0-based first band replicate
if strcmp(o.Bands, 'bootstrap')
    replicates = o.BandReplicates;
    extra.BootstrapSeed = o.BandSeed;
    if ~isempty(o.BandRange)
        % A share of a band run split into jobs: only these replicates.
        first = o.BandRange(1) - 1;
        replicates = o.BandRange(2) - first;
    end
end
if replicates > 0 && o.Parallel > 1
    out = band_parallel(args, extra, replicates, o.Parallel, first);
else
    out = band_chunks(args, extra, replicates, first);
end
final = out{9};
% Grid estimates that no wider bandwidth could mend (points with no data
% near them) stay at the singular rule's 0: said, by link.
stuck = isnan(final.GridBandwidths) & isfinite(grid);
if any(stuck(:))
    counts = sum(stuck, 1);
    links = find(counts > 0);
    warning('kavrel:fit:singularGrid', ...
            ['%d of the %d grid estimates are 0 by the singular rule (link %s: %s points): ' ...
             'no data lie near them. Evaluate the links within the range of their index.'], ...
            sum(counts), numel(stuck), mat2str(links), mat2str(counts(links)));
end
theta = reshape(out{1}, p, q);
c = out{2};
L = K + m;
beta = reshape(c(1:d * q), d, q);
gamma = reshape(c(d * q + (1:L * q)), L, q);
C = out{4};
sigma2 = out{8};
h = final.Bandwidths;
U = final.Index;
knots = final.KnotVectors(1:K + 2 * m, :);
fitted = final.Fitted;
residuals = final.Residuals;

% Standard errors: cross-product matrix of the plug-in's scores, or of the
% profile scores, classical or with the squared residuals (robust).
switch o.Covariance
    case 'plugin'
        [cov, se_beta, se_theta] = parameter_covariance(C, sigma2, theta, d, q);
    case 'profile'
        S = final.ProfileScores;
        [cov, se_beta, se_theta] = parameter_covariance(S' * S, sigma2, theta, d, q);
    otherwise
        S = final.ProfileScores;
        Se = S .* repmat(residuals, 1, size(S, 2));
        [cov, se_beta, se_theta] = parameter_covariance(S' * S, sigma2, theta, d, q, ...
                                                        (Se' * Se) * (n / final.ResidualDegrees));
end

z = sqrt(2) * erfinv(o.Level);
g = out{3};
variance = out{6};
sd = sqrt(max(variance, 0));
share = [];
if strcmp(o.Bands, 'bootstrap') && ~isempty(o.BandRange)
    % A share: no band from part of the replicates. Its replicates and g stay
    % in the plug-in's units, from which kavrel_fit_combine forms the bands
    % of the whole run as the single run does.
    share = struct('range', o.BandRange, 'replicates', o.BandReplicates, ...
                   'links', final.BootstrapLinks, 'g', g);
    blank = nan(size(g));
    bands = struct('method', 'bootstrap', 'level', o.Level, 'sd', blank, ...
                   'lower', blank, 'upper', blank, 'simlower', blank, 'simupper', blank, ...
                   'critical', nan(1, q), 'replicates', size(final.BootstrapLinks, 3), ...
                   'links', final.BootstrapLinks);
    if ~o.KeepReplicates
        bands.links = [];
    end
elseif strcmp(o.Bands, 'bootstrap')
    bands = bootstrap_bands(g, final.BootstrapLinks, o.Level);
    if ~o.KeepReplicates
        bands.links = [];  % G x q x B: kept only when asked
    end
else
    bands = struct('method', 'plugin', 'level', o.Level, 'sd', sd, ...
                   'lower', g - z * sd, 'upper', g + z * sd, ...
                   'simlower', [], 'simupper', [], 'critical', [], 'replicates', 0, ...
                   'links', []);
end

o.Knots = cands;
o.Start = start;
o.Grid = grid;

fit = struct();
fit.theta = theta;
fit.beta = beta;
fit.gamma = gamma;
fit.K = K;
fit.h = h;
fit.grid = grid;
fit.g = g;
fit.bias = out{5};
fit.variance = variance;
fit.lower = g - z * sd;
fit.upper = g + z * sd;
fit.bands = bands;
fit.sigma2 = sigma2;
fit.cov = cov;
fit.se_beta = se_beta;
fit.se_theta = se_theta;
fit.fitted = fitted;
fit.residuals = residuals;
fit.options = o;
fit.n = n;
fit.rss = sum(residuals .^ 2);
fit.index = U;
fit.knots = knots;
fit.spline = final.SplineGrid;
fit.crossprod = C;
screen.near = near_optima(screen, theta);
fit.screen = screen;
fit.gridBandwidth = final.GridBandwidths;
fit.search = searchInfo;
fit.call = args(2:end);
% The final call's threads and why (cores allowed, the Threads option, memory).
fit.resources = final.Resources;
if ~isempty(share)
    fit.bandShare = share;
end
end

function near = near_optima(screen, theta)
% The refined fits other than the answer whose best BIC is within 0.02 of
% the chosen one (about 2% in the residual sum of squares) and whose
% screened direction differs from the answer's (|cos| < 0.999 for a link),
% best first: directionSD (p x q, as the plug-in saw them), bic and gap.
near = struct('direction', {}, 'directionSD', {}, 'bic', {}, 'gap', {});
bic = screen.bic;
if isempty(bic) || isempty(screen.refined)
    return;
end
best = min(bic, [], 1);
chosen = min(best);
[~, order] = sort(best);
for r = order(:)'
    gap = best(r) - chosen;
    if ~(gap <= 0.02)
        continue;
    end
    v = screen.screened(:, :, screen.refined(r));
    cosines = abs(sum(v .* theta, 1)) ./ sqrt(sum(v .* v, 1));
    if all(cosines >= 0.999)
        continue;
    end
    near(end + 1) = struct('direction', v, 'directionSD', v, 'bic', best(r), 'gap', gap); %#ok<AGROW>
end
end
