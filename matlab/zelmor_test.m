function res = zelmor_test(y, X, Z, W, varargin)
%ZELMOR_TEST  Bootstrap test that the last links are zero, constant or linear.
%   RES = ZELMOR_TEST(Y, X, Z, W) tests, in the model of KAVREL_FIT,
%
%       H0: g_k(u) = a_k + b_k*u  for the last link (k = q)
%
%   against an unrestricted g_k. The alternative is the fit of KAVREL_FIT;
%   the null refits the free links' splines and the tested links' lines on
%   the partial residual y - sum_k W_k X beta_k with beta and the directions
%   held at the alternative's estimates, then smooths the free links with
%   the same kernel and bandwidths. The statistic is
%
%       T = (RSS0 - RSS1) / RSS1,
%
%   RSS0 and RSS1 the residual sums of squares of the null and the
%   alternative, both with the kernel links at the observations' own index
%   values. Bootstrap samples are drawn from the null fit; each is refitted
%   with the knot count (or its own choice of it: KnotChoice) and the
%   bandwidths of the observed data, and the
%   p-value is (1 + #{T*_b >= T}) / (B + 1), a replicate statistic that is
%   NaN counted as at least T. A statistic T that is NaN (RSS0 = RSS1 = 0,
%   or sums that are not finite) gives p NaN and the warning
%   zelmor:test:nanStatistic. The plug-in zelmor does the numerics.
%
%   RES = ZELMOR_TEST(..., NAME, VALUE, ...) sets options (names in any case):
%
%     'Tested'     number q1 of tested links, the last q1 links. Default 1.
%     'Null'       'zero', 'constant' or 'linear' (in the index). Default
%                  'linear'.
%     'Bootstrap'  number B of bootstrap replicates. Default 499; 0 skips
%                  the bootstrap (pvalue is then NaN).
%     'Scheme'     'mammen' (default: wild bootstrap with two-point
%                  multipliers, robust to heteroscedastic errors), 'normal'
%                  (wild bootstrap with normal multipliers) or 'residual'
%                  (resampling of the centred null residuals). The plug-in
%                  seeds replicate b with b + RSS0, so results repeat
%                  exactly.
%     'Draws'      your own draws, n x B (B is then size(Draws, 2)): row
%                  numbers 1..n for 'residual', multipliers for the wild
%                  schemes (used as given).
%     'Seed'       a whole number from 0 to 2^32 - 1: the draws of the B
%                  replicates come from a Wichmann-Hill generator started
%                  from it (pure double-precision arithmetic: the same
%                  draws, and so the same p-value, in MATLAB and Octave);
%                  replicate b takes the b-th block of n numbers of one
%                  stream (12n for 'normal', sums of 12 uniforms minus 6).
%                  Default []: the plug-in's own seeding above. Not with
%                  Draws.
%     'Fit'        a KAVREL_FIT result on the same data: its start, knot
%                  count and bandwidths are used and nothing is refitted
%                  before the test; then no estimation option may be given.
%     'Display'    'on' (default) shows the progress of a long bootstrap
%                  (replicates done, elapsed and estimated remaining time);
%                  'off' prints nothing.
%     'Parallel'   false (default): the bootstrap runs in this process on
%                  the plug-in's threads (see Threads), in plug-in calls
%                  of about a second, between which a Ctrl-C stops it.
%                  true (one process per thread), or a number of worker
%                  processes: the calls are spread over the host's process
%                  pool (parfor with MATLAB's Parallel Computing Toolbox,
%                  the package 'parallel' in Octave), each process with
%                  its share of the threads. The result is the same bit
%                  for bit in every case.
%     'Threads'    the most threads of every plug-in call, 1 to 1024.
%                  Default []: the CPUs this process may run on (its
%                  affinity mask: taskset and job schedulers that pin
%                  cores are followed; OMP_NUM_THREADS is not read). The
%                  chunks of the bootstrap and the worker processes of
%                  Parallel are sized from it. Either is lowered where a
%                  call's memory would not fit on that many threads. May
%                  come with 'Fit'; the result does not depend on it.
%     'Replicates' [first last], 1 <= first <= last <= B: only these
%                  replicates of the B (a share of a job array, see
%                  ZELMOR_TEST_COMBINE). The result then has boot rows for
%                  them only and pvalue NaN. Default: all.
%     'Trim'       true (default): the trimmed statistic. Where the
%                  alternative's local-linear fit at the observed index
%                  values and bandwidths is singular (too few observations
%                  within a bandwidth: the plug-in sets the estimate to 0),
%                  the observation is left out of RSS0 and RSS1, the same
%                  observations in the observed data and in every
%                  replicate (res.leftOut counts them). Such isolated
%                  index values otherwise add their whole squared response
%                  to RSS1 and bias T downwards. false: every observation.
%     'Statistic'  'kernel' (default): RSS0 and RSS1 of the kernel links
%                  above. 'spline': the spline fits' own sums, at the
%                  alternative's directions the least-squares fit on its
%                  spline design against the same with the tested links
%                  restricted (zero, a constant, or a line in the index
%                  with its direction free; beta refitted in both); no
%                  bandwidth enters. Its F approximation is res.F, res.df
%                  = [df1 df2] and res.pvalueF, available with Bootstrap 0
%                  at the cost of the fit (a quick per-link table); it
%                  ignores the search of the directions, so it is liberal
%                  (zero and constant nulls: far too small a p, a screening
%                  figure only; linear: 6% to 15% at the 5% level).
%     'Residuals'  'null' (default): replicates resample or multiply the
%                  centred null residuals. 'alternative': the centred
%                  residuals of the alternative fit, added to the null
%                  fit; they do not carry the misfit of a false null, but
%                  they are smaller than the errors where the alternative
%                  fits closely, and the test is liberal with them.
%                  'alternative-leverage' and 'null-leverage': the same
%                  residuals, each divided by sqrt(1 - h_i) before
%                  centring, h_i the leverage of observation i in the
%                  spline fit they come from (the diagonal of the hat
%                  matrix of its least-squares design at the fitted
%                  directions, with the directions' derivative columns;
%                  for the null the restricted design and the free links'
%                  directions), so that the residuals of closely fitted
%                  observations have about the errors' variance.
%     'Search'     'auto' (default): true for the zero and constant nulls,
%                  false for 'linear'. true: the observed fit and every
%                  replicate repeat the fit's multistart search (its
%                  built-in start set, formed on their own response) at
%                  the fit's knot count; false: every replicate refits the
%                  alternative from the fit's chosen start. Under the zero
%                  and constant nulls the tested link's direction is not
%                  identified and the fit's search picks the best of many
%                  directions; replicates that do not repeat it make the
%                  test liberal. Its cost: 4 to 10 times that of a replicate
%                  (13 starts for p = 2, q = 2, 22 for p = 3; B = 199 at
%                  n = 2000: 1.5 s against 0.34 s). A fit from one given
%                  'Start' searched nothing, and then neither do the
%                  replicates.
%     'KernelSums' 'exact' (default): every kernel fit of the test (the
%                  observed statistic and every replicate) adds its window
%                  sums term by term; its cost grows like n^2 h. 'running':
%                  from running compensated sums over the ordered index
%                  values, O(n log n) per fit, equal to the exact estimates
%                  to about 1e-10 of max |y| (bench/README.md); points whose
%                  local fit is near singular take the exact sums. For
%                  large n.
%     'KnotChoice' 'fixed' (default): every replicate refits at the fit's
%                  knot count. 'repeat': every replicate's alternative
%                  chooses its own knot count among the fit's candidates
%                  ('Knots') by the fit's BIC rule, on its own response
%                  (within the search when Search is on), and its null fit
%                  takes that count; the observed statistic keeps the fit's
%                  own choice. The replicates then repeat the data-driven
%                  choice of flexibility the fit made. Its cost: the
%                  replicates fit every candidate (B = 199 at n = 2000 on 7
%                  cores: 2.5 to 2.8 s against 0.5 to 0.8 s; with the
%                  search 5.4 to 5.9 s against 2.4 to 2.7 s). See the
%                  defaults below for its size and power. A fit of one
%                  knot count chose nothing, and then neither do the
%                  replicates (res.knotChoice is 'fixed').
%     and every option of KAVREL_FIT (Knots, Order, Start, Grid, Bandwidth,
%     Factor, Multipliers, Window, BiasTerms, Tolerance, MaxIterations,
%     Level, Covariance), used for the fit of the alternative: the test uses
%     the fit's
%     starting directions, its knot count and its bandwidths h. 'Missing'
%     and 'Names' (as in KAVREL_FIT) may also come with 'Fit': the rows
%     left out must then be those the fit left out.
%
%   Units and offsets: as in KAVREL_FIT the plug-ins see y and W at unit
%   scale (the fit's yScale and wScale when 'Fit' is given) and Z less its
%   column means, divided by its standard deviations with Standardise (the
%   default; the fit's centre and zScale when 'Fit' is given), and the
%   fit's start and bandwidths as the plug-in used them (fit.call{1},
%   fit.hSD; res.h is in the units of Z*theta). The statistic, the
%   replicate statistics and, with 'Seed'
%   or 'Draws', the p-value do not depend on the units of y and W beyond
%   rounding (tested for scales from 1e-9 to 1e9, W x 0.1 and W x 0.01);
%   RSS0, RSS1 and boot are reported in the units of y^2. The plug-in's own
%   seeding (no Seed) starts from the bits of RSS0 at unit scale, so there
%   the replicates, and the p-value to its Monte Carlo error, change with
%   rounding. Z is centred as in KAVREL_FIT, so offsets of Z change nothing
%   beyond rounding. Collinear
%   designs are refused as in KAVREL_FIT (zelmor:test:collinear).
%
%   Defaults, chosen by the study mc_power of validation/README.md (two
%   designs, n = 250, 500, 2000, 400 samples a cell, fits with the default
%   starts): of the two statistics, the residual choices and the search,
%   only 'kernel' with 'null' residuals and Search 'auto' keeps the size
%   near 5% for all three nulls. Its size at the 5% level (MC s.e. about
%   0.011), n = 250 / 500 / 2000:
%       correlated Z:   zero 0.068 0.048 0.060  constant 0.022 0.035 0.075
%                       linear 0.087 0.058 0.048
%       w normal:       zero 0.043 0.045 0.043  constant 0.020 0.050 0.045
%                       linear 0.048 0.045 0.037
%   (13 of the 18 within [0.035, 0.065]; an exact 5% test, with 400
%   samples a cell, leaves about 2.4 of 18 outside by chance). Without the
%   search the zero and constant nulls reject 8% to 19%; the spline
%   statistic (without the search 5% to 24%; with it 5% to 11% in the
%   previous pass) and the alternative's residuals (up to 17% with the
%   search, 51% without) are more liberal. The leverage-rescaled
%   residuals narrow that excess but do not remove it: with the search
%   (n = 250, 500) 2% to 12% (kernel) and 7% to 12% (spline) under the
%   zero and constant nulls, where the search fits the
%   noise along the chosen direction; under the linear null the spline
%   statistic with 'alternative-leverage' rejects 4.5% to 6.8% of true
%   nulls with w normal and at n = 2000, but 9.5% to 9.8% with correlated
%   Z at n = 250 and 500. Where it holds, it has the power of the
%   reference regression-spline F test (weak curvature, w normal: 0.92,
%   0.95, 0.95 against 0.95, 0.96, 0.96; the default 0.53, 0.72, 0.65):
%   consider it for the linear null with large n. The price of the default
%   is power: against the smooth alternatives of the study its bootstrap
%   power is 0.15 to 0.62 for the zero and constant nulls and 0.53 to 0.91
%   for the linear one, against 0.75 to 0.99 and 0.95 to 1 for the
%   reference F test at the fit's directions, which itself rejects 33% to
%   60% of true zero and constant nulls (3% to 14% of linear ones). At an
%   exact 5% level (size-adjusted) the kernel statistic is from 0.15 below
%   to 0.10 above that F test against the zero and constant nulls and 0.06
%   to 0.13 below it against the linear null, where the spline statistic
%   comes within 0.02 to 0.08.
%   Replicates that repeat the fit's knot choice (KnotChoice 'repeat',
%   the same cells and samples): with the default's statistic 13 of 18
%   cells within [0.035, 0.065] as well (0.020 to 0.068 against 0.020 to
%   0.087: its liberal cells come down, its conservative ones too) with a
%   little less power, so KnotChoice stays 'fixed'. For the spline
%   statistic with 'alternative-leverage' it matters most: 12 of 18 cells
%   (5 of 18 with the fit's K), under the linear null 5 of 6, n = 250 /
%   500 / 2000: correlated Z 0.062 0.062 0.050 (0.098 0.095 0.052 with
%   the fit's K), w normal 0.028 0.058 0.045, with power 0.95 0.96 0.97
%   (correlated Z) and 0.88 0.95 0.95 (w normal, weak curvature) against
%   0.99 0.99 1.00 and 0.95 0.96 0.96 for the reference F test and 0.86
%   0.91 0.88 and 0.53 0.72 0.65 for the default; under the zero and
%   constant nulls 2.2% to 10.5%. For the linear null consider
%   'Statistic' 'spline', 'Residuals' 'alternative-leverage' and
%   'KnotChoice' 'repeat'. Its cost: B = 199 at n = 2000 on 7 cores takes
%   2.5 s (0.56 s with the fit's K; 5.4 s with the search), on 15 idle
%   cores 1.2 s (0.31 s; 2.4 s).
%
%   RES is a struct with fields RSS0, RSS1, statistic, boot (B x 2: RSS0
%   and RSS1 of every replicate), bootstat (B x 1 replicate statistics),
%   pvalue, nanReplicates (how many replicate statistics are NaN: each
%   counts as at least T, so p stays conservative; the warning
%   zelmor:test:nanReplicates says so), B, replicates ([first last] of the
%   rows of boot), tested, null, scheme, statisticType, residuals, search,
%   knotChoice, F, df, pvalueF (the spline statistic's F approximation; NaN
%   for the kernel statistic), seed, n (rows used), rows, omitted, names,
%   K, h, fit (the KAVREL_FIT result of the alternative), trimmed (the Trim
%   option),
%   leftOut (how many observations the trimmed statistic left out) and
%   leftOutRows (which, numbered among the rows used), data (the [y X Z W]
%   the plug-in saw: y/yScale, Z centred, W./wScale) and call (the inputs 2
%   to end of the plug-in call: c = res.call; zelmor(res.data, c{:}) repeats
%   it in one call, its sums in the plug-in's units: times fit.yScale^2).
%   RES and RES.fit are kavrel_results: they read like the structs they
%   hold, and typing res prints a compact view (see KAVREL_FIT).
%
%   Errors carry identifiers zelmor:test:<reason> (those of KAVREL_FIT with
%   this prefix, collinear among them, and badTested, badNull, badBootstrap,
%   badScheme, badDraws, drawsSize, badSeed, seedWithDraws, badFit,
%   fitMismatch, fitWithOptions, badDisplay, badParallel, badReplicates,
%   badTrim, badStatistic, badResiduals, badSearch, badKnotChoice, badThreads,
%   badKernelSums, interrupted).
%
%   Example:
%     n = 300; s = mod((1:n)' * sqrt([2 3 5 7 11]), 1);
%     Z = 2 * s(:, 1:2) - 1; X = s(:, 3) - 0.5; W = [ones(n, 1), 1 + s(:, 4)];
%     y = X + sin(pi * Z * [1; 1] / sqrt(2)) + W(:, 2) .* (Z * [1; 0]) ...
%         + 0.2 * (s(:, 5) - 0.5);
%     res = zelmor_test(y, X, Z, W, 'Null', 'linear', 'Bootstrap', 99, ...
%                       'Knots', 2, 'MaxIterations', 100);
%     fprintf('T = %.4f, p = %.3f\n', res.statistic, res.pvalue);
%     kavrel_summary(res);
%
%   See also KAVREL_FIT, KAVREL_SUMMARY, KAVREL_PLOT, ZELMOR_TEST_COMBINE,
%   ZELMOR.

prefix = 'zelmor:test';
if nargin < 4
    error([prefix ':notEnoughInputs'], ...
          'zelmor_test needs y, X, Z and W (X may be []); got %d inputs.', nargin);
end
require_plugin(prefix, 'kavrel');
require_plugin(prefix, 'zelmor');
% A share of the fit's band replicates is kavrel_fit's own; KernelSums is
% the test's own option (the fit it makes takes the exact sums).
defaults = rmfield(fit_defaults(), {'BandRange', 'KernelSums'});
% Missing and Names describe the data, not the estimation: they may come with
% Fit. Parallel is the test's own option here (its bootstrap's processes);
% Threads changes no bit: it may come with Fit too.
fitNames = setdiff(fieldnames(defaults), {'Missing', 'Names', 'Parallel', 'Threads'});
defaults.Tested = 1;
defaults.Null = 'linear';
defaults.Bootstrap = 499;
defaults.Scheme = 'mammen';
defaults.Draws = [];
defaults.Seed = [];
defaults.Fit = [];
defaults.Display = 'on';
defaults.Parallel = false;
defaults.Replicates = [];
defaults.Trim = true;
defaults.Statistic = 'kernel';
defaults.Residuals = 'null';
defaults.Search = 'auto';
defaults.KernelSums = 'exact';
defaults.KnotChoice = 'fixed';
testNames = {'Tested', 'Null', 'Bootstrap', 'Scheme', 'Draws', 'Seed', 'Fit', 'Display', 'Parallel', ...
             'Replicates', 'Trim', 'Statistic', 'Residuals', 'Search', 'KernelSums', 'KnotChoice'};
[o, given] = parse_options(prefix, defaults, varargin);
[kernelSums, kernelSumsName] = kernel_sums_mode(prefix, o.KernelSums);
o.Missing = check_missing(prefix, o.Missing);
[y, X, Z, W, used] = check_data(prefix, y, X, Z, W, o.Missing);
n = numel(y);
d = size(X, 2);
p = size(Z, 2);
q = size(W, 2);
o.Names = check_names(prefix, o.Names, d, p, q);

% The alternative: a given fit, or a new one.
if given.Fit
    for i = 1:numel(fitNames)
        if given.(fitNames{i})
            error([prefix ':fitWithOptions'], ...
                  'Option ''%s'' cannot be combined with ''Fit'': the given fit fixes the estimation settings.', ...
                  fitNames{i});
        end
    end
    fit = o.Fit;
    fit = check_fit_result(prefix, fit, {'theta', 'beta', 'K', 'h', 'options', 'fitted', ...
                                         'residuals'}, 'Fit');
    check_fit_test_options(prefix, fit.options);
    if ~isequal(size(fit.theta), [p q]) || numel(fit.residuals) ~= n || ...
            numel(fit.beta) ~= d * q || ...
            max(abs(y - fit.fitted - fit.residuals)) > 1e-10 * max(1, max(abs(y)))
        error([prefix ':fitMismatch'], ...
              'Fit was computed on other data; pass the same y, X, Z and W, or leave out ''Fit''.');
    end
    fo = fit.options;
else
    fo = rmfield(o, testNames);
    % The test reads no band: without a choice the fit skips their bootstrap.
    if ~given.Bands
        fo.Bands = 'plugin';
    end
    fo = check_fit_options(prefix, fo, n, d, p, q);
end

t = check_test_options(prefix, o, given, n, q);
q1 = t.tested;
B = t.B;
first = t.first;
last = t.last;

threads = check_threads(prefix, o.Threads);

% As in kavrel_fit, the plug-ins see y and W at unit scale and centred Z
% (the fit's own scales and centre when one is given): the statistic does
% not depend on them, and the sums are put back into the units of y below.
if given.Fit
    [fit, y, Z, W, yScale] = fit_in_units(prefix, y, X, Z, W, used, o, fit);
else
    [fit, y, Z, W, yScale] = fit_in_units(prefix, y, X, Z, W, used, fo);
    fo = fit.options;
end

% The plug-in call: the alternative from the fit's start with its knot
% count and, with the bandwidth search off, the fit's bandwidths as they
% stand. Elements 2 and 3 of the dimension vector are not read.
m = fo.Order;
K = fit.K;
R = fo.Multipliers;
settings = [size(R, 1), fo.Window, fo.BiasTerms];
% The start and bandwidths as the plug-in saw them (on standardised Z, the
% fit's thetaSD frame and hSD).
start = fo.Start;
if isfield(fit, 'call') && iscell(fit.call) && ~isempty(fit.call)
    start = fit.call{1};
end
h = fit.h;
if isfield(fit, 'hSD')
    h = fit.hSD;
end
% The replicates' knot choice: the observed fit stays at the fit's K, every
% replicate chooses among the fit's candidates (a fit of one count chose
% nothing, and then neither do the replicates).
candidates = knot_candidates(prefix, t.knotChoice, fo, K);
args = {start, candidates, [p 0 0 d q q1], m, K, h, R, settings, 0, 0, t.nullType, B, ...
        fo.Tolerance, fo.MaxIterations, t.scheme};
data = [y X Z W];
% The trimmed statistic: the rows whose alternative local fit is singular
% (found by the plug-in on the observed data) are left out of every sum.
startLevel = search_level(prefix, o.Search, fit, t.nullType);
options = struct('Trim', t.trim, 'Statistic', t.statistic, 'Residuals', t.residuals, ...
                 'StartLevel', startLevel, 'KernelSums', kernelSums);
if t.leverage
    % Only when asked: the calls without it keep their options struct.
    options.Leverage = 1;
end
knotsChosen = numel(candidates) > 1;
if knotsChosen
    options.ReplicateKnots = 1;
end
options = with_threads(options, threads);
observed = [args(1:11), {0}, args(13:15), {[], options}];
[sums, ~, info] = zelmor(data, observed{:});
% The threads the plug-in runs on (Threads, or the CPUs this process may run
% on, as memory allows) size the chunks and the worker processes.
cores = info.Resources.Threads;
workers = t.workers;
if workers < 0
    workers = cores;
end
try
    if last < first
        boot = zeros(0, 2);
    elseif workers > 1
        [sums, boot] = bootstrap_parallel(data, [args, {options}], t.draws, first, last, workers, ...
                                          t.display, cores);
    else
        [sums, boot] = bootstrap_chunks(data, [args, {options}], t.draws, first, last, t.display, ...
                                        cores);
    end
catch err
    % The replicate table of a huge Bootstrap may not fit in memory.
    if strcmp(err.identifier, 'Octave:bad-alloc') || strcmp(err.identifier, 'MATLAB:nomem')
        error([prefix ':outOfMemory'], 'Not enough memory for the %d x 2 table of replicates.', ...
              last - first + 1);
    end
    rethrow(err);
end
if first > 1 || last < B
    % A share of the replicates: the single call that computes just it.
    args = range_inputs([args(1:15), {options}], t.draws, first, last - first + 1, []);
else
    args = [args, {t.draws, options}];
end

% Sums of squares in the units of y (the statistic is their ratio).
y2 = yScale * yScale;
sums = sums * y2;
boot = boot * y2;
res = struct();
res.RSS0 = sums(1);
res.RSS1 = sums(2);
res.statistic = (sums(1) - sums(2)) / sums(2);
res.boot = boot;
res.bootstat = (boot(:, 1) - boot(:, 2)) ./ boot(:, 2);
res.nanReplicates = sum(isnan(res.bootstat));
if B > 0 && first == 1 && last == B
    res.pvalue = bootstrap_pvalue(prefix, res.statistic, res.bootstat);
else
    res.pvalue = NaN;
end
res.B = B;
res.replicates = [first last];
res.trimmed = logical(info.Trimmed);
res.statisticType = t.statisticName;
res.residuals = t.residualsName;
res.search = startLevel > 0;
res.knotChoice = pick(knotsChosen, 'repeat', 'fixed');
res.kernelSums = kernelSumsName;
% The spline statistic's F approximation (NaN for the kernel statistic).
res.F = info.FTest(1);
res.df = info.FTest(2:3);
res.pvalueF = info.FTest(4);
res.leftOut = info.LeftOutCount;
res.leftOutRows = find(info.LeftOut);
res.tested = q1;
res.null = t.null;
res.scheme = t.schemeName;
res.seed = t.seed;
res.n = n;
res.rows = used;
res.omitted = sum(~used);
res.names = o.Names;
if ~given.Names && isfield(fit, 'names')
    res.names = fit.names;
end
res.K = K;
res.h = fit.h;
res.fit = fit;
res.data = data;
res.call = args;
% Both print briefly; they read like the structs they hold.
res.fit = kavrel_result(res.fit);
res = kavrel_result(res);
end

function check_fit_test_options(prefix, o)
% The options of a given fit that the test reads: {name, check, what it must be}.
rules = {
    'Order',         @(v) is_count(v, 2), 'a whole number of at least 2'
    'Multipliers',   @(v) isnumeric(v) && isreal(v) && ~isempty(v) && all(v(:) > 0), 'positive numbers'
    'Window',        @(v) isnumeric(v) && numel(v) == 2 && is_count(v(1), 0) && is_count(v(2), 0), ...
                     '[J1 J2], whole numbers'
    'BiasTerms',     @(v) is_count(v, 0), 'a whole number'
    'Start',         @(v) isnumeric(v) && isreal(v) && all(isfinite(v(:))), 'the p x q start directions'
    'Tolerance',     @(v) isnumeric(v) && isreal(v) && isscalar(v) && v >= 0, 'a number >= 0'
    'MaxIterations', @(v) is_count(v, 1), 'a whole number of at least 1'
    };
if ~isstruct(o) || ~isscalar(o)
    error([prefix ':badFit'], 'Fit.options must be the struct of options the fit used.');
end
for r = 1:size(rules, 1)
    if ~isfield(o, rules{r, 1}) || ~rules{r, 2}(o.(rules{r, 1}))
        error([prefix ':badFit'], ...
              'Fit.options.%s must be %s, as kavrel_fit records it (a hand-edited fit?).', ...
              rules{r, 1}, rules{r, 3});
    end
end
end

function ok = is_count(v, least)
ok = isnumeric(v) && isreal(v) && isscalar(v) && isfinite(v) && v == round(v) && v >= least;
end

function level = search_level(prefix, v, fit, nullType)
% Start level of the search that every replicate repeats: the fit's own
% built-in start set when Search is on ('auto': for the zero and constant
% nulls, under which the tested link's direction is not identified) and
% the fit searched one (a fit from one given Start searched nothing).
if (ischar(v) || (isa(v, 'string') && isscalar(v))) && strcmpi(char(v), 'auto')
    v = nullType < 2;
elseif ~((islogical(v) || isnumeric(v)) && isscalar(v) && (v == 0 || v == 1))
    error([prefix ':badSearch'], 'Search must be true, false or ''auto''.');
end
level = 0;
fo = fit.options;
searched = isfield(fit, 'screen') && isfield(fit.screen, 'candidates') && ...
           size(fit.screen.candidates, 3) > 1;
if ~v || ~searched
    return;
end
if ~isscalar(fo.Starts)
    error([prefix ':badSearch'], ...
          'Search repeats the built-in start set (Starts a level 1, 2 or 3); the fit used its own array of starts.');
end
level = double(fo.Starts);
end

function candidates = knot_candidates(prefix, choice, fo, K)
% The plug-in's candidate knot counts (input 3): the fit's K alone, or with
% KnotChoice 'repeat' the fit's candidates (a sorted row of counts >= 0).
candidates = [];
if choice == 1
    v = [];
    if isfield(fo, 'Knots')
        v = fo.Knots;
    end
    if ~(isnumeric(v) && isreal(v) && ~isempty(v) && all(isfinite(v(:))) && ...
            all(v(:) == round(v(:))) && all(v(:) >= 0) && all(diff(v(:)) > 0))
        error([prefix ':badFit'], ...
              'Fit.options.Knots must be the sorted candidate knot counts, as kavrel_fit records them (a hand-edited fit?).');
    end
    if numel(v) > 1
        candidates = double(v(:)');
    end
end
if isempty(candidates)
    candidates = K;
end
end

function [code, name] = kernel_sums_mode(prefix, value)
% The plug-in's KernelSums code (0 exact, 1 running) and its name.
names = {'exact', 'running'};
code = find(strcmpi(text_of(value), names)) - 1;
if isempty(code)
    error([prefix ':badKernelSums'], 'KernelSums must be ''exact'' or ''running''.');
end
name = names{code + 1};
end

%!test
%! % A linear second link is not rejected; a zero null for it is.
%! n = 300; s = mod((1:n)' * sqrt([2 3 5 7 11]), 1);
%! Z = 2 * s(:, 1:2) - 1; X = s(:, 3) - 0.5; W = [ones(n, 1), 1 + s(:, 4)];
%! y = X + sin(pi * Z * [1; 1] / sqrt(2)) + W(:, 2) .* (Z * [1; 0]) + 0.2 * (s(:, 5) - 0.5);
%! fit = kavrel_fit(y, X, Z, W, 'Knots', 2, 'Start', ones(2, 2));
%! linear = zelmor_test(y, X, Z, W, 'Fit', fit, 'Bootstrap', 49, 'Seed', 1, 'Display', 'off');
%! zero = zelmor_test(y, X, Z, W, 'Fit', fit, 'Null', 'zero', 'Bootstrap', 49, 'Seed', 1, ...
%!                    'Display', 'off');
%! assert(linear.pvalue > 0.05 && zero.pvalue == 1 / 50);
%! again = zelmor_test(y, X, Z, W, 'Fit', fit, 'Bootstrap', 49, 'Seed', 1, 'Display', 'off');
%! assert(isequal(again.boot, linear.boot));

