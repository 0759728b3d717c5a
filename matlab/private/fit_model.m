function fit = fit_model(y, X, Z, W, o)
%FIT_MODEL  Estimation on checked data with checked options (see kavrel_fit).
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
out = cell(1, 9);
[out{:}] = kavrel(data, ones(p, q), probeGrid, cands, [p d m cands(end) q], ones(1, q), ...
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
U = index_values(Z, theta);

% Evaluation grid: by default G points over the central 90% of each index.
if isscalar(o.Grid)
    G = o.Grid;
    grid = zeros(G, q);
    for k = 1:q
        ends = sample_quantile(U(:, k), [0.05 0.95]);
        grid(:, k) = linspace(ends(1), ends(2), G)';
    end
else
    grid = o.Grid;
end

% Rule-of-thumb scale of every link: 1.06 * Std(U_k) * Factor_k.
scale = zeros(1, q);
for k = 1:q
    scale(k) = pop_std(U(:, k)) * (1.06 * o.Factor(k));
end

% Stage 3: bandwidths.
Sb = 2 * J1 + 1;
window = zeros(Sb, q);
factor = o.Factor;
searchInfo = struct();
if strcmp(o.Bandwidth, 'search')
    R = o.Multipliers;
    J = size(R, 1);
    out = cell(1, 8);
    [out{:}] = kavrel(data, start, grid, K, [p d m K q], o.Factor, R, [J J1 J2 T], ...
                      tol, maxit, 0, 1);
    % The plug-in does not return the bandwidth it chose: recover it by
    % recomputing the estimates at every window centre and keeping the one
    % that reproduces the plug-in's estimates.
    H = R .* repmat(scale, J, 1);
    nw = J - (J1 + J2 + 1);
    c = out{2};
    gamma = reshape(c(d * q + (1:(K + m) * q)), K + m, q);
    ghat = spline_values(U, gamma, K, m);
    r = y - fitted_values(X, W, reshape(c(1:d * q), d, q), ghat);
    position = zeros(1, q);
    mismatch = zeros(1, q);
    for k = 1:q
        ytilde = W(:, k) .* ghat(:, k) + r;
        err = zeros(nw, 1);
        for i = 1:nw
            est = local_linear(U(:, k), ytilde, W(:, k), grid(:, k), H(J1 + i, k));
            err(i) = max(abs(est - out{3}(:, k)));
        end
        [mismatch(k), position(k)] = min(err);
        i = position(k);
        window(:, k) = H(i:i + 2 * J1, k);
        factor(k) = R(J1 + i, k) * o.Factor(k);
    end
    searchInfo.candidates = H(J1 + (1:nw), :);
    searchInfo.position = position;
    searchInfo.mismatch = mismatch;
end
h = zeros(1, q);
for k = 1:q
    h(k) = pop_std(U(:, k)) * (1.06 * factor(k));
end
if strcmp(o.Bandwidth, 'rule')
    window = repmat(h, Sb, 1) .* repmat(1.1 .^ (-J1:J1)', 1, q);
end

% Stage 4: the final call.
args = {data, start, grid, K, [p d m K q], factor, window, [Sb J1 J2 T], tol, maxit, 0, 0};
out = cell(1, 8);
[out{:}] = kavrel(args{:});
theta = reshape(out{1}, p, q);
c = out{2};
L = K + m;
beta = reshape(c(1:d * q), d, q);
gamma = reshape(c(d * q + (1:L * q)), L, q);
C = out{4};
sigma2 = out{8};

% Fitted values of the spline fit, whose residuals give sigma2.
U = index_values(Z, theta);
[ghat, knots] = spline_values(U, gamma, K, m);
fitted = fitted_values(X, W, beta, ghat);
residuals = y - fitted;

% Spline link values on the grid, for comparison with the kernel estimates.
splineGrid = zeros(size(grid));
for k = 1:q
    B = bspline_matrix(m, knots(:, k), grid(:, k));
    splineGrid(:, k) = B * gamma(:, k);
end

if strcmp(o.Covariance, 'profile')
    Cused = profile_crossprod(X, Z, W, U, gamma, knots, m);
else
    Cused = C;
end
[cov, se_beta, se_theta] = parameter_covariance(Cused, sigma2, theta, d, q);

z = sqrt(2) * erfinv(o.Level);
g = out{3};
variance = out{6};
sd = sqrt(max(variance, 0));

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
fit.spline = splineGrid;
fit.crossprod = C;
fit.screen = screen;
fit.search = searchInfo;
fit.call = args(2:end);
end
