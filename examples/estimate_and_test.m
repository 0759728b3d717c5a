function results = estimate_and_test(outdir)
%ESTIMATE_AND_TEST  Worked example: estimate a varying-coefficient single-index
%   model with kavrel, then test two hypotheses about its second link with
%   zelmor.
%
%   estimate_and_test()           writes the plots to examples/out/
%   estimate_and_test(outdir)     writes them to outdir
%   results = estimate_and_test(...)  also returns the numbers printed
%
%   The model, for observations i = 1..n and links k = 1..q, is
%
%     y_i = sum_k W_ik * ( X_i' * beta_k + g_k( Z_i' * theta_k ) ) + e_i.
%
%   Both plug-ins read one data matrix [y, X, Z, W] (response, d linear
%   covariates, p index covariates, q varying-coefficient covariates).
%   The data come from make_data.m, a known model with a fixed seed.
%
%   Steps:
%     1. pilot fits (knot count by BIC, rule-of-thumb bandwidths) from a few
%        starting directions, to pick a start and to learn where the fitted
%        index values lie;
%     2. the estimation proper: knot count by BIC, bandwidths by the
%        mean-squared-error search, kernel estimates of both links on a grid,
%        their pointwise variance and bias, the error variance sigma2;
%     3. recovery of the bandwidths the search chose (the plug-in does not
%        return them);
%     4. one PNG per link: estimate, pointwise band, true link;
%     5. two bootstrap tests of the second link: is it linear, is it zero?
%
%   Run it with the built plug-ins on the path from this folder (in the
%   repository root the help stubs kavrel.m and zelmor.m would shadow the
%   plug-ins); from the repository root, in Octave or MATLAB:
%     cd examples; addpath(fullfile(pwd, '..', 'build', 'release', 'octave'));
%     estimate_and_test
%   (scripts/run_example.sh builds the plug-ins and runs it).

started = clock;
here = fileparts(mfilename('fullpath'));
if nargin < 1 || isempty(outdir)
    outdir = fullfile(here, 'out');
end
if ~exist(outdir, 'dir')
    mkdir(outdir);
end

% ---------------------------------------------------------------- data ---
n = 500;
seed = 20240611;
[data, truth] = make_data(n, seed);
p = truth.p;                    % index covariates (columns of Z)
d = truth.d;                    % linear covariates (columns of X)
q = truth.q;                    % varying-coefficient covariates (columns of W)
Z = data(:, 1 + d + (1:p));

fprintf('\n=== Data (make_data.m, seed %d) ===\n', seed);
fprintf('n = %d observations; d = %d linear, p = %d index, q = %d varying-coefficient covariates\n', ...
        n, d, p, q);
fprintf('W = [1, w]; true links g_1(u) = %s, g_2(u) = %s; noise sd %.2f\n', ...
        truth.names{1}, truth.names{2}, truth.sigma);

% ------------------------------------------------------------ settings ---
m = 4;                          % spline order: cubic B-splines
Kcand = [2 3 4 5 6];            % knot counts BIC chooses from; the last is the largest
Kfixed = 4;                     % knot count used when knot selection is off
tol = 1e-6;                     % convergence tolerance of the Gauss-Newton fit
maxiter = 50;                   % its iteration limit

% Starting directions. The Gauss-Newton fit is local, so the start matters;
% the pilot step below tries every pair (one per link) of the four diagonal
% directions [1 +-1 +-1]/sqrt(3) and keeps the pair whose fit has the
% smallest sigma2. The fit normalises every direction to unit length with a
% positive first component.
starts = [1 1 1; 1 1 -1; 1 -1 1; 1 -1 -1]' / sqrt(3);   % p x 4

% Bandwidth search settings: J candidates per link; each candidate is scored
% over a window reaching J1 rows below and J2 rows above it; the bias is a
% polynomial with T terms beyond the constant (h^2, h^3).
J = 20;
J1 = 2;
J2 = 2;
T = 2;
G = 100;                        % evaluation points per link

% Bandwidth grid. The plug-in reads this one array in two ways:
%  - the search takes column k as multipliers of link k's rule-of-thumb
%    scale s_k = 1.06 * std(U_k, 1) * f_k (U_k the fitted index values);
%    its candidates are the rows J1+1 .. J-J2-1, the centres of the windows;
%  - the bias step takes the values R(1:5) as the bias window bandwidths of
%    link 1 and R(6:10) as those of link 2 (2*J1 + 1 = 5 values per link,
%    read straight through the array), used as bandwidths in index units.
% Both readings agree when s_k = 1. We therefore choose the factors
% f_k = 1 / (1.06 * std(U_k, 1)) from the pilot fit below, so that every
% grid entry is a bandwidth in index units whichever way it is read.
% The grid runs from 0.08 to 0.65 in steps of 0.03, the same for both links
% (the index values have a standard deviation near 0.58): the search tries
% 0.14 .. 0.56, and the bias windows are 0.08 .. 0.20 for link 1 and
% 0.23 .. 0.35 for link 2, which cover the bandwidths the search picks here.
hgrid = linspace(0.08, 0.65, J)';
R = repmat(hgrid, 1, q);

% ---------------------------------------------------- 1. pilot fits ------
% The evaluation grid must be given before the fit, but the index values
% depend on the fitted directions. Pilot calls with knot selection on and
% the rule-of-thumb bandwidths (search off) give the directions; their
% placeholder grid only affects kernel outputs we do not use. They also
% choose the starting directions theta0 used from here on.
pilotGrid = repmat(linspace(-1, 1, G)', 1, q);
bestSigma2 = inf;
for a = 1:size(starts, 2)
    for b = 1:size(starts, 2)
        start = [starts(:, a), starts(:, b)];
        [thetaTry, ~, ~, ~, ~, ~, ~, sigma2Try] = kavrel( ...
            data, ...               % 1: data matrix [y, X, Z, W], n x (1 + d + p + q)
            start, ...              % 2: starting directions, p x q
            pilotGrid, ...          % 3: evaluation grid, G x q (placeholder here)
            Kcand, ...              % 4: candidate knot counts
            [p d m Kfixed q], ...   % 5: dimension list [p, d, m, K, q]
            ones(1, q), ...         % 6: bandwidth factors f (plain rule of thumb)
            R, ...                  % 7: bandwidth grid, J x q
            [J J1 J2 T], ...        % 8: bandwidth settings [J, J1, J2, T]
            tol, ...                % 9: convergence tolerance
            maxiter, ...            % 10: iteration limit
            1, ...                  % 11: knot selection by BIC on
            0);                     % 12: bandwidth search off
        if sigma2Try < bestSigma2
            bestSigma2 = sigma2Try;
            theta0 = start;
            thetaPilot = thetaTry;
        end
    end
end
U = Z * reshape(thetaPilot, p, q);      % fitted index values, n x q

% Evaluation grid evalGrid: G points per link from the 2.5% to the 97.5% sample
% quantile of the fitted index, so that every point has data around it.
evalGrid = zeros(G, q);
for k = 1:q
    evalGrid(:, k) = linspace(sample_quantile(U(:, k), 0.025), ...
                          sample_quantile(U(:, k), 0.975), G)';
end
% Factors that make the rule-of-thumb scale 1 (see the bandwidth grid).
f = 1 ./ (1.06 * std(U, 1));

% ------------------------------------------------ 2. estimation ----------
[thetaHat, c, est, cp, biasHat, varHat, Kused, sigma2] = kavrel( ...
    data, ...               % 1: data matrix [y, X, Z, W]
    theta0, ...             % 2: starting directions, p x q
    evalGrid, ...           % 3: evaluation grid, G x q
    Kcand, ...              % 4: candidate knot counts; BIC picks one
    [p d m Kfixed q], ...   % 5: [p, d, m, K, q]; K ignored while BIC selects
    f, ...                  % 6: bandwidth factors: rule-of-thumb scale 1
    R, ...                  % 7: bandwidth grid (bandwidths in index units)
    [J J1 J2 T], ...        % 8: [J, J1, J2, T]
    tol, ...                % 9: convergence tolerance
    maxiter, ...            % 10: iteration limit
    1, ...                  % 11: knot selection by BIC on
    1);                     % 12: bandwidth search on
thetaHat = reshape(thetaHat, p, q);     % output 1: p*q x 1, column k = theta_k
betaHat = reshape(c(1:d*q), d, q);      % output 2: beta_1, beta_2, then the
                                        % spline coefficients of each link
L = Kused + m;                          % spline coefficients per link

fprintf('\n=== Estimation (kavrel) ===\n');
fprintf('starting directions (best of %d pilot fits): theta_1 = [%s]/sqrt(3), theta_2 = [%s]/sqrt(3)\n', ...
        size(starts, 2)^2, num2str(round(theta0(:, 1)' * sqrt(3))), num2str(round(theta0(:, 2)' * sqrt(3))));
fprintf('knot count chosen by BIC among [%s]: K = %d (%d spline coefficients per link)\n', ...
        num2str(Kcand), Kused, L);
fprintf('\nindex directions          estimate     truth\n');
for k = 1:q
    for l = 1:p
        fprintf('  theta_%d(%d)            %9.4f %9.4f\n', k, l, thetaHat(l, k), truth.theta(l, k));
    end
end
fprintf('\nlinear coefficients       estimate     truth\n');
for k = 1:q
    for j = 1:d
        fprintf('  beta_%d(%d)             %9.4f %9.4f\n', k, j, betaHat(j, k), truth.beta(j, k));
    end
end
fprintf('\nangle between estimated and true direction: ');
for k = 1:q
    cosine = min(1, abs(thetaHat(:, k)' * truth.theta(:, k)));
    fprintf('link %d %.2f deg   ', k, acos(cosine) * 180 / pi);
end
fprintf('\nsigma2 = %.5f (true noise variance %.5f)\n', sigma2, truth.sigma^2);
fprintf('cross-product matrix of the parametric scores: %d x %d\n', size(cp, 1), size(cp, 2));
if max(abs(thetaPilot(:) - thetaHat(:))) > 0
    fprintf('note: the pilot fit and this fit differ; the factors f assume they agree\n');
end

% ------------------------------------- 3. the bandwidths of the search --
% The search returns its choice only through the estimates. Its candidates
% are the grid rows J1+1 .. J-J2-1 (the centres of the windows) times the
% rule scale, here 1. Each candidate is rerun with the fixed rule
% (bandwidth = 1.06 * std(U_k, 1) * factor, search off, the chosen K) and
% the candidate whose estimates reproduce output 3 is the one used.
centres = (J1 + 1):(J - J2 - 1);
gap = inf(numel(centres), q);
for a = 1:numel(centres)
    [~, ~, estFixed] = kavrel(data, theta0, evalGrid, Kcand, [p d m Kused q], ...
                                f * hgrid(centres(a)), R, [J J1 J2 T], tol, maxiter, ...
                                0, ...  % 11: knot selection off: K = Kused
                                0);     % 12: search off: fixed-rule bandwidths
    gap(a, :) = max(abs(estFixed - est), [], 1);
end
[bestGap, pick] = min(gap, [], 1);
rowUsed = centres(pick);
hUsed = hgrid(rowUsed)';                % bandwidth of each link, index units
ruleOfThumb = 1.06 * std(U, 1);         % the plain rule (factor 1), for reference

fprintf('\nbandwidth grid: %.2f to %.2f in steps of %.2f (%d rows, both links). The factors\n', ...
        hgrid(1), hgrid(end), hgrid(2) - hgrid(1), J);
fprintf('f_k = 1/(1.06*std(U_k)) make the rule scale 1, so the search (multipliers) and the\n');
fprintf('bias step (values 1-%d for link 1, %d-%d for link 2) both read grid values as bandwidths.\n', ...
        2 * J1 + 1, 2 * J1 + 2, 2 * (2 * J1 + 1));
fprintf('\nbandwidths chosen by the search:\n');
fprintf('  link   grid row   bandwidth   plain rule 1.06*std(U_k)   max |estimate difference|\n');
for k = 1:q
    fprintf('  %4d   %8d   %9.3f   %24.3f   %.1e\n', k, rowUsed(k), hUsed(k), ruleOfThumb(k), bestGap(k));
end
fprintf('\nkernel estimates on %d grid points per link (outputs 3, 5, 6), medians over the grid:\n', G);
fprintf('  link   pointwise sd   |bias|\n');
for k = 1:q
    fprintf('  %4d   %12.4f   %6.4f\n', k, median(sqrt(varHat(:, k))), median(abs(biasHat(:, k))));
end

% ------------------------------------------------ 4. plots -------------
% A link is identified only up to the sign of its direction and up to what
% the linear part can take over (a constant, or a trend along the index
% when the same covariates also enter X). The estimates follow the
% convention of a positive first direction component, and so does the
% truth; should a direction still point the other way, the true link is
% read along -u. We compare shapes: the estimate (with its band) and the
% true link are each centred to mean zero over the grid.
% Figures are drawn off screen and only printed, so the example also runs
% without a display (octave-cli); the settings are restored afterwards.
visibleBefore = get(0, 'defaultfigurevisible');
set(0, 'defaultfigurevisible', 'off');
if exist('OCTAVE_VERSION', 'builtin')
    warningsBefore = warning('off', 'Octave:gnuplot-graphics');
end
inside = zeros(1, q);
for k = 1:q
    u = evalGrid(:, k);
    orientation = sign(thetaHat(:, k)' * truth.theta(:, k));
    if orientation == 0
        orientation = 1;
    end
    gTrue = truth.link{k}(orientation * u);
    gTrue = gTrue - mean(gTrue);
    shift = mean(est(:, k));
    gHat = est(:, k) - shift;
    halfWidth = 1.96 * sqrt(varHat(:, k));
    inside(k) = mean(abs(gTrue - gHat) <= halfWidth);

    fig = figure('visible', 'off');
    set(fig, 'PaperUnits', 'inches', 'PaperPosition', [0 0 8 5]);
    hold on;
    fill([u; flipud(u)], [gHat - halfWidth; flipud(gHat + halfWidth)], ...
         [0.80 0.87 0.97], 'EdgeColor', 'none');
    plot(u, gTrue, '-', 'Color', [0.85 0.15 0.10], 'LineWidth', 3);
    plot(u, gHat, '-', 'Color', [0.00 0.20 0.60], 'LineWidth', 2);
    hold off;
    box on;
    xlim([u(1) u(end)]);
    xlabel(sprintf('index u = Z \\theta_%d (estimated direction)', k));
    ylabel(sprintf('g_%d(u), centred', k));
    title(sprintf('Link %d: kernel estimate (K = %d, bandwidth %.3f) and true link %s', ...
                  k, Kused, hUsed(k), truth.names{k}));
    legend('pointwise band: estimate \pm 1.96 sd', 'true link', 'kernel estimate', ...
           'Location', 'northwest');
    file = fullfile(outdir, sprintf('link_%d.png', k));
    print(fig, file, '-dpng', '-r100');
    close(fig);
    fprintf('wrote %s (true link inside the band at %.0f%% of the grid points)\n', ...
            file, 100 * inside(k));
end
set(0, 'defaultfigurevisible', visibleBefore);
if exist('OCTAVE_VERSION', 'builtin')
    warning(warningsBefore);
end

% ------------------------------------------------ 5. tests --------------
% zelmor fits the model under the alternative and under the null that the
% last q1 links are zero (null type 0), constant (1) or linear in their index
% (2), and returns [RSS0; RSS1]; with B > 0 also the B x 2 sums of the wild
% bootstrap replicates drawn from the null fit. The statistic and its
% p-value are formed here. The tests keep the knot count and the bandwidths
% of the estimation above. Input 17 (draws of one's own) is left out, so the
% plug-in draws the multipliers itself, seeding replicate b with b + RSS0:
% the replicates, and so the p-values, are the same on every run.
B = 199;
q1 = 1;                         % test the last link, g_2
nulls = [2 0];
nullNames = {'g_2 is linear in its index', 'g_2 is zero'};
tests = struct('name', {}, 'rss0', {}, 'rss1', {}, 'stat', {}, 'pvalue', {}, 'crit95', {});
fprintf('\n=== Tests of the second link (zelmor, %d wild bootstrap replicates) ===\n', B);
fprintf('  null hypothesis                 RSS0        RSS1   (RSS0-RSS1)/RSS1   bootstrap 95%% point   p-value\n');
for t = 1:numel(nulls)
    [rss, boot] = zelmor( ...
        data, ...               % 1: data matrix [y, X, Z, W]
        theta0, ...             % 2: starting directions, p x q
        Kcand, ...              % 3: candidate knot counts (the last sizes the arrays)
        [p 0 0 d q q1], ...     % 4: [p, -, -, d, q, q1]; elements 2 and 3 are not read
        m, ...                  % 5: spline order
        Kused, ...              % 6: knot count (that of the estimation)
        hUsed, ...              % 7: bandwidths (selection off: used as they stand)
        R, ...                  % 8: bandwidth grid (read only by the search)
        [J J1 J2 T], ...        % 9: [J, J1, J2, T] (read only by the search)
        0, ...                  % 10: knot selection off
        0, ...                  % 11: bandwidth selection off
        nulls(t), ...           % 12: null type: 0 zero, 1 constant, 2 linear
        B, ...                  % 13: bootstrap replicates
        tol, ...                % 14: convergence tolerance
        maxiter, ...            % 15: iteration limit
        2);                     % 16: scheme 2, wild bootstrap with two-point
                                %     (Mammen) multipliers; 0 resamples the
                                %     residuals, other values draw normal ones
    stat = (rss(1) - rss(2)) / rss(2);
    statBoot = (boot(:, 1) - boot(:, 2)) ./ boot(:, 2);
    pvalue = (1 + sum(statBoot >= stat)) / (B + 1);
    sortedBoot = sort(statBoot);
    crit95 = sortedBoot(ceil(0.95 * B));
    fprintf('  %-28s %10.4f  %10.4f   %16.4f   %19.4f   %7.3f\n', nullNames{t}, rss(1), rss(2), ...
            stat, crit95, pvalue);
    tests(t).name = nullNames{t};
    tests(t).rss0 = rss(1);
    tests(t).rss1 = rss(2);
    tests(t).stat = stat;
    tests(t).pvalue = pvalue;
    tests(t).crit95 = crit95;
end
fprintf('(statistic of replicate b: (RSS0_b - RSS1_b)/RSS1_b; p-value: (1 + #{replicate statistics\n');
fprintf(' at least as large as the observed one})/(B + 1) with B = %d; 95%% point: the 95%% quantile of those)\n', B);
fprintf('\nexample finished in %.1f s\n', etime(clock, started));

if nargout > 0
    results = struct('theta', thetaHat, 'beta', betaHat, 'K', Kused, 'sigma2', sigma2, ...
                     'theta0', theta0, ...
                     'grid', evalGrid, 'estimate', est, 'variance', varHat, 'bias', biasHat, ...
                     'bandwidth', hUsed, 'factors', f, 'crossProduct', cp, 'truth', truth, ...
                     'hgrid', hgrid);
    results.tests = tests;
end
end

function v = sample_quantile(x, level)
% Order statistic at the given level (no toolbox needed).
x = sort(x(:));
v = x(min(numel(x), max(1, round(level * numel(x)))));
end
