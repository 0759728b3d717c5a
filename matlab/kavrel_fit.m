function fit = kavrel_fit(y, X, Z, W, varargin)
%KAVREL_FIT  Fit a partially linear varying-coefficient single-index model.
%   FIT = KAVREL_FIT(Y, X, Z, W) fits
%
%       y_i = sum_k W_ik * ( X_i' beta_k + g_k(Z_i' theta_k) ) + e_i
%
%   for n responses Y (vector), linear covariates X (n x d, [] for none),
%   index covariates Z (n x p) and varying-coefficient covariates W (n x q;
%   a column of ones gives a plain link). Every direction theta_k has unit
%   length and a non-negative first entry; every link g_k is a B-spline at
%   quantile knots of its index, then re-estimated by local-linear kernel
%   smoothing on an evaluation grid. The plug-in kavrel does the numerics.
%
%   FIT = KAVREL_FIT(..., NAME, VALUE, ...) sets options (names in any case):
%
%     'Knots'         interior knots per link: one count, or candidates
%                     chosen by BIC. Default 1:6.
%     'Order'         order of the B-splines, 2 to 12 (4 = cubic). Default 4.
%     'Starts'        the start set of the multistart search: a level of
%                     the built-in set (1, 2 or 3), or a p x q x S array of
%                     S starts (each scaled to unit columns). Default 2.
%                     The search runs on the columns of Z in a canonical
%                     order (data-driven, see kavrel). Every start is
%                     fitted with the middle knot candidate and ranked by
%                     residual sum of squares (a NaN or infinite sum ranks
%                     last; sums equal to 1e-10 on the log scale go to the
%                     fit whose sorted absolute direction entries are
%                     lexicographically largest, a rule that no reordering
%                     or sign change of the columns of Z alters); the best
%                     3 fits with distinct directions are refitted from
%                     there at every knot candidate, the best by BIC is
%                     chosen and fitted once more from its direction in
%                     the given column order (screen.start). The
%                     built-in set:
%                       level 1: the data-driven start, for link k the
%                         coefficients of Z .* W_k in the least-squares fit
%                         of y on [X_j .* W_k, W_k, Z_l .* W_k];
%                       level 2: also a design closed under permutations
%                         and sign changes of the columns of Z: the axes
%                         e_a and, for p <= 6, the sign vertices
%                         (1, +-1, .., +-1)/sqrt(p) (for p > 6 the pairs
%                         (e_a +- e_b)/sqrt(2)), each taken for all links
%                         at once and in place of the data-driven
%                         direction of one link at a time: 1 + (p +
%                         2^(p-1))*(q + 1) starts for q > 1 and p <= 6
%                         (22 for p = 3, q = 2; 85 for p = 5, q = 3);
%                       level 3: axes, pairs and (p <= 10) vertices.
%                     The starts run on the plug-in's threads (see
%                     Threads); the answer does not depend on their
%                     number, and the
%                     same optimum comes back for every order and sign of
%                     the columns of Z, to rounding (validation/README.md).
%     'Start'         p x q: one start only, scaled to unit columns; it
%                     takes the place of Starts.
%     'Grid'          evaluation points of the kernel estimates: a count G,
%                     for G points spanning the central 90% (5% to 95%
%                     sample quantiles) of each link's index at the
%                     estimated directions, or a G x q matrix. Default 50.
%     'Bandwidth'     'rule' (default): h_k = 1.06*Std(U_k)*Factor_k, U_k
%                     the index of link k (Std with divisor n);
%                     'search': h_k is the window centre among
%                     Multipliers*1.06*Std(U_k)*Factor_k with the smallest
%                     estimated MSE (squared empirical bias plus variance,
%                     summed over the grid).
%     'Factor'        one factor or one per link. Default n^(-1/5), the
%                     normal-reference rate (the plug-in applies no power
%                     of n itself).
%     'Multipliers'   search grid: a vector for every link or a J x q
%                     matrix. Default 0.2:0.1:2.5.
%     'Window'        [J1 J2]: neighbouring bandwidths below and above a
%                     centre in the search window; the bias fit uses the
%                     2*J1 + 1 bandwidths around the chosen one (with
%                     'rule': h_k*1.1.^(-J1:J1)). Default [2 2].
%     'BiasTerms'     terms of the bias polynomial in h (h^2 .. h^(T+1));
%                     0 turns the bias off. Default 2; needs 2*J1 >= T.
%     'Tolerance'     convergence tolerance of the direction steps. 1e-6.
%     'MaxIterations' Gauss-Newton iteration limit. Default 50.
%     'Level'         coverage of the pointwise band. Default 0.95.
%     'Covariance'    standard errors from the cross-product matrix C of
%                     the parametric scores: 'profile' (default), the
%                     scores X_j W_k and Z_l W_k g_k'(U_k) each projected
%                     off the spline space of all links (the plug-in's
%                     profile scores); 'robust', the heteroscedasticity-
%                     consistent sandwich on the same scores; 'plugin', the
%                     plug-in's matrix (output 4), whose direction scores
%                     are (Z_l minus its projection on the spline space)
%                     .* W_k g_k'(U_k).
%                     'profile' and 'plugin' agree for a single link with
%                     W = 1; for a link whose W is not constant the
%                     'plugin' direction errors can be too large (by 20% to
%                     60% in validation/README.md), the 'profile' ones are
%                     not.
%     'Bands'         'bootstrap' (default): fit.bands from a wild
%                     bootstrap of the whole estimation in the plug-in
%                     (BandReplicates responses y* = fitted + v .* residuals
%                     with two-point multipliers v, each refitted with the
%                     observed knots and bandwidths): pointwise bands
%                     g -/+ z*sd and simultaneous sup-t bands over the grid;
%                     'plugin': fit.bands is the band of the plug-in
%                     variance, without a simultaneous band.
%     'BandReplicates' bootstrap replicates of the bands. Default 199.
%                     They run in plug-in calls for consecutive ranges of
%                     replicates (each two to four times the one before;
%                     the bands are those of one call for all of them, bit
%                     for bit); once
%                     the run has taken five seconds a progress line
%                     follows each call, and Ctrl-C stops it
%                     (kavrel:fit:interrupted when inside a call).
%     'BandSeed'      replicate b (0-based) draws its multipliers from the
%                     plug-in's generator started at state BandSeed + b:
%                     the same seed repeats the bands. Default 0.
%     'KeepReplicates' true to keep the band replicates (fit.bands.links,
%                     G x q x B); by default they are left out ([]) to keep
%                     the fit small: the bands, their sd and critical values
%                     stay, and kavrel_predict redraws replicates itself.
%     'Parallel'      false (default): the band replicates run in this
%                     process; true, or a number of worker processes: the
%                     ranges of replicates are spread over the host's
%                     process pool (parfor with MATLAB's Parallel Computing
%                     Toolbox, the package 'parallel' in Octave; without
%                     one they run here, warning kavrel:fit:noParallel).
%                     The bands are the same bit for bit in every case.
%     'BandRange'     [first last], 1 <= first <= last <= BandReplicates:
%                     only these band replicates (a share of a job array:
%                     one job per range, each saving its share, joined by
%                     KAVREL_FIT_COMBINE into the fit of the single run, bit
%                     for bit; its help gives the recipe). The whole
%                     estimation runs as without it; the share's bands are
%                     NaN (sd, lower, upper, simlower, simupper, critical;
%                     bands.replicates counts its range) and fit.bandShare
%                     holds range, replicates (B), links (G x q x the
%                     range's replicates) and g, both at unit scale as the
%                     plug-in gave them. Needs Bands 'bootstrap'. Default
%                     []: all.
%     'FitsAtOnce'    spline fits (each with scratch of about 1 kB per
%                     observation) that the plug-in runs at once in the
%                     search and the band replicates; the other threads work
%                     inside them. Lower it to lower the memory at large n;
%                     no result depends on it. Default [] (the plug-in's
%                     choice: one a thread, but no more at once than keep
%                     their scratch within 2.5 GB, so two at n = 10^6 with
%                     the default knots; see kavrel, option FitsAtOnce).
%     'Missing'       'omit' (default): rows with a NaN in y, X, Z or W are
%                     left out (fit.rows records the rows used, fit.omitted
%                     how many were left out); 'error': a NaN is an error.
%     'Names'         names for the summary and the plots: a struct with
%                     any of the fields y (text) and X, Z, W (cell arrays
%                     of texts, one per column). Default y, x1.., z1..,
%                     w1...
%     'Threads'       the most threads every plug-in call may use, a whole
%                     number from 1 to 1024. Default []: the CPUs this
%                     process may run on (its affinity mask, so taskset and
%                     job schedulers that pin cores are followed). Either
%                     is lowered where the call's memory would not fit on
%                     that many threads. The results do not depend on it,
%                     bit for bit; fit.resources reports what the final
%                     call used and why.
%     'KernelSums'    'exact' (default): every kernel estimate adds its
%                     window sums term by term. 'running': the estimates
%                     of the bandwidth search, on the grid and of the band
%                     replicates (and kavrel_predict's at new rows) from
%                     running compensated sums over the ordered index
%                     values (plug-in option KernelSums 1), equal to the
%                     exact ones to about 1e-10 of max |y|
%                     (bench/README.md); the bias window, the variances
%                     and the fallback keep the exact sums. It saves little
%                     here (the spline fits dominate; bench/README.md): it
%                     is for large n with a fine grid or many new rows.
%     'Standardise'   true (default): the fit runs on standardised Z, each
%                     column less its mean and divided by its standard
%                     deviation (divisor n; fit.zScale), so that the
%                     directions compare columns in standard-deviation
%                     units whatever their own (see Units). false: Z is
%                     only centred.
%
%   FIT holds the fields
%     theta (p x q), beta (d x q), gamma (K+Order x q spline coefficients),
%     K (knots used), h (1 x q bandwidths), grid (G x q), g (G x q kernel
%     estimates), gridBandwidth (G x q: the bandwidth each estimate rests
%     on, h_k or, where the local-linear design at h_k is singular (ties,
%     isolated index values) inside the data's index range, the smallest
%     h_k*2^(i/4), i = 1, 2, .., whose design is regular, the same for the
%     variance and the bands; NaN where none), bias, variance (G x q),
%     lower, upper (G x q pointwise
%     band g -/+ z*sqrt(variance) of the plug-in variance), bands (method,
%     level, sd, lower, upper: the pointwise band g -/+ z*sd; simlower,
%     simupper: the simultaneous band g -/+ critical_k*sd, critical (1 x q)
%     the Level quantile of the replicates' max over the grid of
%     |g*_b - mean(g*)|/sd; replicates B; links, the G x q x B replicate
%     estimates with KeepReplicates, else []), sigma2 (error variance, RSS
%     over n - q*(p + d + Order + 2K)), cov (covariance of [beta(:); theta(:)]),
%     se_beta (d x q), se_theta (p x q) (theta and its errors in the units
%     of Z), thetaSD, se_thetaSD, covSD (the same in standard-deviation
%     units: the directions of the standardised Z, as fitted; only with
%     Standardise), hSD (the bandwidths on the standardised index, as the
%     plug-in used them), fitted, residuals (n x 1, of the
%     spline fit), options (the options used, Start and Grid resolved),
%     n, rss, index (n x q index values), knots (knot vectors), spline
%     (G x q spline links on the grid), crossprod (the plug-in's score
%     cross-product matrix), screen (the search: candidates, the starts;
%     rss, their sums at the screening knot count knots; screened, their
%     directions after it; refined, the starts refitted at every candidate;
%     bic, their criteria (a column each); chosen, the start of the answer;
%     start, the direction its final fit starts from; the directions of
%     screen are in standard-deviation units; near (struct array: the
%     other refined optima within 0.01 of the chosen BIC whose directions
%     differ from the answer's, each with direction in the units of Z,
%     directionSD, bic and gap), options.Start the same start in the units
%     of Z;
%     iterations and termination of that fit: 'tolerance', 'iterationLimit'
%     or 'rejected' when all sixteen step factors failed),
%     search (candidates and chosen positions with 'search') and call (the
%     inputs 2 to 12 of the final plug-in call: c = fit.call; kavrel(fit.data,
%     c{:}, struct('Fallback', 1)) repeats it, in the plug-in's units;
%     with KernelSums 'running' add KernelSums 1 to that struct), data
%     ([y X Z W] of the rows used, as the plug-in saw them: see Units), rows
%     (logical, the
%     rows of the input used), omitted (rows left out), names and
%     resources (the final plug-in call's Threads, Cores, Requested,
%     LimitedBy ('cores', 'request', 'memory' or 'MemoryLimit'),
%     MemoryBudget in bytes, FitsAtOnce and FitsLimitedBy ('threads',
%     'request', 'scratch', 'memory' or 'MemoryLimit'): see kavrel, output 9).
%
%   FIT is a kavrel_result: it reads and assigns like that struct (fit.theta,
%   fit.bands.sd, fit.x = v, isfield, rmfield, fieldnames), save and load
%   keep it, and typing fit without a semicolon prints a compact view
%   (about 3 lines a link); struct(fit) is the plain struct. An index that
%   gives several values at once (fit.call{:}) needs the field taken out
%   first, as above.
%
%   Units and offsets change nothing beyond rounding. The fit runs on
%   y / yScale and W_k / wScale(k), the root mean squares of y and of each
%   column of W (a column of ones keeps scale 1 and stays as it is), and
%   every result is reported in the user's units: with y scaled by a and
%   W_k by b_k, theta, the index, grid, knots and bandwidths stay; beta_k,
%   gamma_k, the links g_k (kernel and spline), their bias, se_beta(:, k),
%   the bands and their bootstrap replicates scale by a/b_k, the variances
%   by (a/b_k)^2, cov by the products of these factors (1 for the
%   directions), sigma2 and rss by a^2, fitted values and residuals by a
%   (tested for a, b_k from 1e-9 to 1e9). Z is centred before the fit (its
%   column means taken off), so an offset of Z (map coordinates, time
%   stamps, or any other origin) changes nothing beyond the rounding of Z
%   (tested for offsets of -0.5 to 1e8); grid, index and knots are
%   reported in the units of Z*theta, and a grid given as a matrix is
%   reported as given. With Standardise (the default) each centred column
%   of Z is also divided by its standard deviation zScale(l) = sqrt(mean((Z_l
%   - mean(Z_l)).^2)): the plug-in fits unit directions thetaSD_k of the
%   standardised Z (fit.thetaSD), and theta_k = (thetaSD_k ./ zScale') /
%   indexScale_k, indexScale_k = |thetaSD_k ./ zScale'|, is the same
%   direction in the units of Z (unit length, first entry non-negative);
%   se_theta and cov's direction blocks follow by the Jacobian of this map
%   (se_thetaSD and covSD are the fitted ones). Scaling a column of Z then
%   changes thetaSD, the links and every standard error in SD units only by
%   rounding (tested for factors 1e-3 to 1e4), and theta as the units say.
%   The index, grid, knots and bandwidths are in the units of Z*theta: the
%   plug-in's index u_s is u_s/indexScale + indexShift. fit.centre holds the
%   column means taken off, fit.zScale (1 x p; ones without Standardise)
%   the scales, fit.indexShift = fit.centre*theta and fit.indexScale (1 x q)
%   the index's move, fit.yScale and fit.wScale (1 x q) the scales of y and
%   W, and fit.data the data the plug-in saw ([y/yScale X
%   (Z-centre)./zScale W./wScale]); a given Start or Starts is taken in the
%   units of Z and handed to the plug-in in its own.
%
%   Collinear designs are refused (kavrel:fit:collinear, naming the
%   columns): the parametric columns W_k and W_k .* X_j of all links, each
%   scaled to unit length, must have a pivoted QR factor with every
%   |R(i,i)| > 1e-4 (each link's spline holds its constant, so a constant
%   combination of X columns, an X column equal to a W column, proportional
%   W columns, repeated columns are dependent; so is a column within 1e-4 of
%   its length of the others, which the plug-in's least squares cannot fit).
%   The columns of Z, each centred and scaled to unit length, are checked
%   the same way: a repeated Z column, or one that is a combination of
%   others plus a constant, leaves the directions unidentified.
%
%   A final fit that stops at MaxIterations before its step falls below
%   Tolerance raises the warning kavrel:fit:notConverged.
%
%   Standard errors: cov = sigma2 * T*inv(T'*C*T)*T' ('robust':
%   T*M*T'*E*T*M*T' with M = inv(T'*C*T), E = S'*diag(e.^2)*S*n/(n - df),
%   e the residuals, df = q*(p + d + Order + 2K)), with C the
%   cross-product matrix of the parametric scores (a sum over the
%   observations, so there is no further division by n) and T the Jacobian
%   of (beta, phi) -> (beta, theta), theta_k = (sqrt(1 - |phi_k|^2), phi_k):
%   only p - 1 entries of each unit-length direction are free, and cov has
%   no variance along the directions themselves. A linear coefficient that
%   the data do not identify (its covariate times W_k lies in the span of
%   the links' spline columns, say an X column equal to a W column while
%   W_1 = 1) has NaN in cov and se_beta; the others are computed without it.
%
%   Errors carry identifiers kavrel:fit:<reason> (sizeMismatch, notReal,
%   nonFinite, constantColumn, collinear, tooFewObservations, optionPairs,
%   unknownOption, badKnots, badOrder, badStart, badStarts, badGrid,
%   badBandwidth, badFactor, badMultipliers, badWindow, badBiasTerms,
%   badTolerance, badMaxIterations, badLevel, badCovariance, badBands,
%   badBandReplicates, badBandSeed, badKeepReplicates, badStandardise,
%   badFitsAtOnce, badParallel, badBandRange, badKernelSums, badThreads,
%   badMissing, badNames, noCompleteRows, notEnoughInputs, interrupted,
%   pluginMissing).
%
%   Example (quasi-random data from a known model):
%     n = 400; s = mod((1:n)' * sqrt([2 3 5 7 11]), 1);
%     Z = 2 * s(:, 1:3) - 1; X = s(:, 4) - 0.5; W = ones(n, 1);
%     y = X + sin(pi * Z * [2; 1; 2] / 3) + 0.1 * (s(:, 5) - 0.5);
%     fit = kavrel_fit(y, X, Z, W, 'Knots', 1:4);
%     disp([fit.beta, fit.se_beta]); disp(fit.theta');
%     kavrel_summary(fit);
%     pred = kavrel_predict(fit, X(1:3, :), Z(1:3, :), W(1:3, :));
%     fig = kavrel_plot(fit, 'Truth', @(u) sin(pi * u), 'Visible', 'off');
%     close(fig);
%
%   See also KAVREL_SUMMARY, KAVREL_PREDICT, ZELMOR_TEST, KAVREL_PLOT,
%   KAVREL_FIT_COMBINE, KAVREL.

prefix = 'kavrel:fit';
if nargin < 4
    error([prefix ':notEnoughInputs'], ...
          'kavrel_fit needs y, X, Z and W (X may be []); got %d inputs.', nargin);
end
require_plugin(prefix, 'kavrel');
o = parse_options(prefix, fit_defaults(), varargin);
o.Missing = check_missing(prefix, o.Missing);
[y, X, Z, W, used] = check_data(prefix, y, X, Z, W, o.Missing);
o.Names = check_names(prefix, o.Names, size(X, 2), size(Z, 2), size(W, 2));
o = check_fit_options(prefix, o, numel(y), size(X, 2), size(Z, 2), size(W, 2));
fit = fit_in_units(prefix, y, X, Z, W, used, o);
fit = kavrel_result(fit);  % prints briefly; reads like the struct it holds
end

%!test
%! % A single link on quasi-random data: direction, coefficient and link
%! % close to the truth, the rows with a NaN left out.
%! n = 400; s = mod((1:n)' * sqrt([2 3 5 7 11]), 1);
%! Z = 2 * s(:, 1:3) - 1; X = s(:, 4) - 0.5; W = ones(n, 1);
%! y = X + sin(pi * Z * [2; 1; 2] / 3) + 0.1 * (s(:, 5) - 0.5);
%! y(10) = NaN;
%! fit = kavrel_fit(y, X, Z, W, 'Knots', 1:4);
%! assert(fit.n == n - 1 && fit.omitted == 1 && ~fit.rows(10));
%! assert(fit.theta, [2; 1; 2] / 3, 0.02);
%! assert(fit.beta, 1, 0.05);
%! assert(fit.g - mean(fit.g), sin(pi * fit.grid) - mean(sin(pi * fit.grid)), 0.1);
%!error <needs y, X, Z and W> kavrel_fit(1, 2, 3)
