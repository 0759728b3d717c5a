function varargout = kavrel(varargin)
%KAVREL  Fit a partially linear varying-coefficient single-index model.
%
%   [theta, c, ghat, cp, bias, var, K, sigma2] = ...
%       kavrel(data, theta0, grid, Klist, dims, f, R, settings)
%   [...] = kavrel(data, theta0, grid, Klist, dims, f, R, settings, ...
%                  tol, maxiter, selectK, selectH)
%
%   Model, for observation i and links k = 1..q:
%     y_i = sum_k W_ik * ( X_i' beta_k + g_k(Z_i' theta_k) ) + e_i
%   with unit-length directions theta_k (first component >= 0). Each link g_k is
%   fitted as a B-spline of order m with K interior knots at quantiles of its
%   index (damped Gauss-Newton over the directions), then re-estimated on the
%   grid by local-linear kernel smoothing.
%
%   Inputs (real, full double arrays; counts are truncated toward zero):
%     1  data      n x (1+d+p+q)  [y, X, Z, W]; further columns are ignored
%     2  theta0    p x q          starting directions, each scaled to unit
%                                 length with a non-negative first entry
%                                 before use (a zero column: badStarts)
%     3  grid      G x q          column k: points at which g_k is estimated
%     4  Klist     vector         candidate knot counts (>= 0); the last entry
%                                 K_max must be the largest
%     5  dims      [p d m K q]    p, d, K >= 0; spline order 2 <= m <= 12
%                                 (above 12, kavrel:badOrder); q >= 1;
%                                 K <= K_max when knots are not selected
%     6  f         q values       bandwidth factors (finite, > 0)
%     7  R         J x q          bandwidth grid (finite, > 0). The search reads
%                                 all J rows as multipliers of the rule-of-thumb
%                                 scale; the bias step reads the first
%                                 2*J1 + 1 rows as absolute bandwidths
%     8  settings  [J J1 J2 T]    grid rows J, window extents J1, J2 below and
%                                 above the centre, T bias polynomial terms;
%                                 2*J1 + 1 >= T + 1, and J > J1 + J2 + 1 when
%                                 the search is on
%     9  tol       scalar         convergence tolerance          (default 1e-6)
%    10  maxiter   scalar         iteration limit, >= 1          (default 50)
%    11  selectK   scalar         knot selection by BIC among Klist when
%                                 not 0 (NaN is on)               (default 0)
%    12  selectH   scalar         bandwidth search over R when not 0
%                                 (NaN is on); else the rule of
%                                 thumb std(U_k, 1) * 1.06 * f_k  (default 0)
%    13  options   struct         optional fields:
%          Threads     worker threads (default: the CPUs this process may
%                      run on, its affinity mask); lowered, with FitsAtOnce
%                      first, where the call's memory would not fit on that
%                      many (output 9's Resources says how many ran and
%                      why); no result depends on it
%          FitsAtOnce  spline fits (each with scratch of about 1 kB per
%                      observation) run at most this many at once; the
%                      other threads work inside them, by blocks of rows.
%                      Lowers the memory of the multistart search, the knot
%                      selection and the bootstrap bands; no result depends
%                      on it. Default: one fit per thread, but no more at
%                      once than keep the fits' scratch within 2.5 GB (at
%                      least one): two at n = 10^6 with d = 2, q = 2,
%                      K_max = 6, m = 4; lowered further where memory is short
%          Starts      p x q x S starts searched in place of theta0
%          StartLevel  adds the built-in start set: 1 the data-driven start
%                      (per link the coefficients of Z .* W_k in the least-
%                      squares fit of y on [X_j .* W_k, W_k, Z_l .* W_k]);
%                      2 also the axes and, for p <= 6, the sign vertices
%                      (1, +-1, .., +-1)/sqrt(p) (pairs (e_a +- e_b)/sqrt(2)
%                      for p > 6), each for all links and in place of one
%                      link's data-driven direction; 3 axes, pairs and
%                      (p <= 10) vertices. A design closed under
%                      permutations and sign changes of Z's columns.
%                      Default 0 (none)
%          MemoryLimit bytes the call may take (see below)
%          Refine      distinct screened fits refitted at every candidate
%                      (default 3)
%          Bootstrap   B wild-bootstrap replicates of the whole estimation
%                      (default 0; run only with output 9): y* = yhat + v.*r
%                      (yhat, r of the spline fit), each refitted from the
%                      fitted directions with the fitted K and bandwidths;
%                      the same bits for any thread count
%          BootstrapSeed  replicate b (0-based) draws v from the generator
%                      started at state BootstrapSeed + b, one uniform u
%                      per observation: v = -(sqrt5-1)/2 when
%                      u < (sqrt5+1)/(2 sqrt5), else (sqrt5+1)/2 (default 0)
%          FirstReplicate  the call's replicates are replicates FirstReplicate
%                      .. FirstReplicate + B - 1 of a longer run (replicate b
%                      of the call starts the generator at BootstrapSeed +
%                      FirstReplicate + b), so the links of ranges put side
%                      by side are those of the whole run, bit for bit
%                      (default 0)
%          BootstrapMultipliers  n x B multipliers v in place of the generator
%          ProfileScores  1: output 9 carries the profile scores
%          IndexQuantiles levels in (0, 1): quantiles of each index in output 9
%          NewRows     m x (d+p+q) rows [X Z W] at which output 9 evaluates
%                      the fit (NaN marks a missing value, Inf is refused):
%                      see NewIndex .. NewFitted below
%          Fallback    1: where the local-linear design at a point inside
%                      [min, max] of U_k is singular (the estimate of
%                      output 3 would be exactly 0: ties, isolated index
%                      values), the estimate and its variance (outputs 3
%                      and 6, the bootstrap links, NewLinks, NewVariance)
%                      are taken at the smallest bandwidth h_k*2^(i/4),
%                      i = 1, 2, .., up to the first at or beyond twice
%                      the range of U_k, whose estimate is not 0; output 9
%                      then also holds GridBandwidths (G x q) and, with
%                      NewRows, NewBandwidths (m x q): the bandwidth of
%                      every estimate (NaN where none). Default 0: every
%                      point keeps the rule above (and its bits)
%          KernelSums  0 (default): every kernel estimate adds its window
%                      sums term by term. 1: the estimates of the bandwidth
%                      search, on the grid (output 3), of the bootstrap
%                      links and of NewLinks from running compensated sums
%                      over the ordered index values (as zelmor's
%                      KernelSums), within about 1e-10 of max |y| of the
%                      exact ones; near-singular local fits take the exact
%                      sums. The bias window, the variances and the
%                      fallback's wider bandwidths keep the exact sums. The
%                      same bits for any thread count
%        With several starts, the search runs on Z's columns in a canonical
%        frame (output 9's Order and Sign: decreasing sum over the links of
%        the absolute entries of the unit data-driven directions, each
%        column signed so that its data-driven coefficient of link 1 is
%        non-negative), so that its path depends neither on the order nor
%        on the signs of the columns; each start is
%        fitted at the middle entry of Klist (at K without knot selection)
%        and ranked by its residual sum of squares (NaN and Inf last; sums
%        within 1e-10 on the log scale go to the fit whose sorted absolute
%        direction entries are lexicographically largest). Without knot
%        selection the best start is chosen; with it the best Refine fits
%        whose directions differ (by more than 1e-3) are refitted from their
%        screened directions at every candidate, and the smallest BIC, by
%        the same rule, is chosen. The answer is the fit in the caller's
%        column order at the chosen K from the chosen fit's direction
%        (output 9's FinalStart): the one-start call from FinalStart with K
%        fixed gives it bit for bit. A single start is fitted from its unit
%        form (as theta0).
%
%   Outputs:
%     1  theta   p*q x 1                 fitted directions, theta_k at rows
%                                        k*p+1 .. k*p+p
%     2  c       q*(d+m+K_max) x 1       [beta_1..beta_q (d each),
%                                        gamma_1..gamma_q (K+m each)]; only the
%                                        first q*(d+m+K) entries carry the fit
%     3  ghat    G x q                   kernel estimates of g_k on the grid
%     4  cp      q*(p+d) x q*(p+d)       cross-product matrix of the parametric
%                                        scores, ordered beta_1..beta_q, then
%                                        theta_1..theta_q (symmetric)
%     5  bias    G x q                   bias of each kernel estimate
%     6  var     G x q                   pointwise variance of each estimate
%     7  K       1 x 1                   knot count of the final fit (an entry
%                                        of Klist when selected)
%     8  sigma2  1 x 1                   RSS / (n - q*(p + d + m + 2K))
%     9  diag    struct (only when asked for) describing the search:
%                Starts (p x q x S), StartRss, StartIterations and
%                StartTermination (S x 1; NaN sums for a single start, which
%                is not screened), Screened (directions after screening),
%                ScreenKnots, Refined (start numbers), Knots (Klist), Bic
%                (numel(Klist) x numel(Refined)), Chosen (start number),
%                ChosenRefined (column of Bic, 0 without knot selection),
%                FinalStart (p x q), Rss, Iterations and Termination of the
%                final fit: 'tolerance', 'iterationLimit', 'rejected' (all
%                sixteen step factors failed) or 'notRun', Order and
%                Sign (1 x p: the search's frame, columns Z(:, Order) times
%                Sign(Order)); and of the final
%                fit: Bandwidths (1 x q), BandwidthPositions (1 x q: the
%                window position i of each searched bandwidth, R(J1 + i, k)
%                its centre row; NaN without the search), ResidualDegrees
%                (n - q*(p + d + m + 2K), the divisor of sigma2), Index
%                (n x q), KnotVectors
%                ((K_max+2m) x q, NaN past K+2m rows), Fitted, Residuals
%                (n x 1, spline fit), SplineGrid (G x q spline links on the
%                grid), IndexQuantiles (levels x q), BootstrapLinks (G x q x B
%                replicate kernel estimates), ProfileScores (n x q*(p+d):
%                X_j.*W_k and Z_l.*W_k.*g_k'(U_k) projected off the span of
%                every B(U_k).*W_k; 0 x 0 unless asked for); with NewRows
%                also, at its m rows: NewIndex (m x q, Z*theta_k), NewLinear
%                (m x q, X*beta_k), NewLinks and NewVariance (m x q, the
%                kernel estimate and its pointwise variance at the row's
%                index, at the bandwidths of output 3: the values output 3
%                and 6 take with those index values as the grid), NewStatus
%                (m x q: 0 estimated, 1 a NaN in the row, 2 index outside
%                [min, max] of the data's index U_k, 3 singular local
%                design, where the estimate is exactly 0, 4 with Fallback:
%                estimated at a wider bandwidth; links and variances are
%                NaN unless 0 or 4) and NewFitted (m x 1,
%                sum_k W_k .* (NewLinear_k + NewLinks_k)); Resources
%                (1 x 1 struct: Threads the call ran on, Cores this process
%                may run on, Requested (the Threads option, 0 when not
%                given), LimitedBy ('cores', 'request', 'memory' or
%                'MemoryLimit'), MemoryBudget (bytes of its arrays, what
%                MemoryLimit caps), FitsAtOnce, the fits run at once, and
%                FitsLimitedBy: 'threads' (one a thread), 'request' (the
%                FitsAtOnce option), 'scratch' (the 2.5 GB default cap),
%                'memory' or 'MemoryLimit')
%
%   Fewer outputs may be requested. Bad inputs raise errors with identifiers
%   kavrel:<reason> (inputCount, outputCount, notRealDouble, tooFewValues,
%   tooFewColumns, badCount, notPositive, badKnotList, badWindow, badOption,
%   badStarts, outOfMemory, interrupted).
%   Before anything is allocated the call's memory is added up, for the
%   threads it would run on: its arrays, and its threads' stacks and
%   allocator arenas. Fewer fits at once, then fewer threads, are taken until
%   the arrays fit under the field MemoryLimit (bytes) of the options struct
%   (input 13) and the whole fits in what this process can still take (the
%   machine's physical memory, the address-space limit of ulimit -v and the
%   data limit of ulimit -d, each less what the process already holds). A call
%   that does not fit on one thread raises kavrel:outOfMemory naming its
%   largest array and the input that sizes it. A fit with more
%   least-squares coefficients q*(d + K + m) than rows of the data (K_max
%   with knot selection) raises kavrel:tooManyCoefficients. With the
%   bandwidth search on, J1 + J2 + 1 >= T + 1 is required (kavrel:badWindow).
%   Data that cannot identify the model raises kavrel:unidentified: a W
%   column that is 0 in every row, Z with fewer distinct rows than the
%   K + m spline coefficients of a link (K_max + m with knot selection), or
%   discrete Z whose index at the fitted direction takes fewer than K + m
%   distinct values (the message names the link; use fewer knots). The spline
%   fit centres every column of Z whose mean lies beyond 4 standard
%   deviations, so the answers do not move with the origin of Z.
%   A spline fit whose residual sum of squares exceeds sum(y.^2), which the
%   zero coefficients attain, while a link's index spans less than the
%   0.0001 between its largest value and the last knots (Z on a tiny scale)
%   raises kavrel:illConditioned: its design is too ill-conditioned; rescale
%   or standardise Z (kavrel_fit does so by default).
%
%   Example (n = 200, p = 2, d = 1, q = 1, cubic splines):
%     n = 200; Z = rand(n, 2) - 0.5; X = randn(n, 1); W = ones(n, 1);
%     u = Z * [0.6; 0.8];
%     y = 2 * X + sin(3 * u) + 0.1 * randn(n, 1);
%     grid = linspace(-0.5, 0.5, 50)';
%     R = linspace(0.05, 0.5, 12)';          % J = 12 rows
%     [theta, c, ghat, cp, bias, var, K] = kavrel([y X Z W], [1; 0], grid, ...
%         [2 3 4], [2 1 4 3 1], 1, R, [12 2 2 2], 1e-6, 50, 1, 1);
%     plot(grid, ghat, grid, ghat + 1.96 * sqrt(var), ':', ...
%          grid, ghat - 1.96 * sqrt(var), ':');
%
%   This file holds the help text only; the function itself is the compiled
%   plug-in beside it (build it with build.m).

error('kavrel:notBuilt', ...
      'The kavrel plug-in is not built: run build.m, then call kavrel again.');
end

%!test
%! % The example above: the direction, the knot count among the candidates
%! % and a link close to sin(3u) (up to its level) with positive variances.
%! randn('state', 42); rand('state', 42);
%! n = 200; Z = rand(n, 2) - 0.5; X = randn(n, 1); W = ones(n, 1);
%! u = Z * [0.6; 0.8];
%! y = 2 * X + sin(3 * u) + 0.1 * randn(n, 1);
%! grid = linspace(-0.5, 0.5, 50)';
%! R = linspace(0.05, 0.5, 12)';
%! [theta, c, ghat, cp, bias, var, K] = kavrel([y X Z W], [1; 0], grid, ...
%!     [2 3 4], [2 1 4 3 1], 1, R, [12 2 2 2], 1e-6, 50, 1, 1);
%! assert(theta, [0.6; 0.8], 0.05);
%! assert(c(1), 2, 0.05);
%! assert(any(K == [2 3 4]));
%! inside = abs(grid) < 0.4;
%! g = ghat(inside) - mean(ghat(inside));
%! t = sin(3 * grid(inside)) - mean(sin(3 * grid(inside)));
%! assert(max(abs(g - t)) < 0.1);
%! assert(all(var > 0) && all(isfinite(bias)));
%!error <kavrel> kavrel()
