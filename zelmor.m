function varargout = zelmor(varargin)
%ZELMOR  Test links of a partially linear varying-coefficient index model.
%   RES = ZELMOR(DATA, THETA0, CAND, DIMS, M, K, H, R, SETTINGS)
%   [RES, BOOT] = ZELMOR(DATA, THETA0, CAND, DIMS, M, K, H, R, SETTINGS, ...
%             SELECTK, SELECTH, NULLTYPE, B, TOL, MAXITER, SCHEME, DRAWS)
%   [RES, BOOT, DIAG] = ZELMOR(..., DRAWS, OPTIONS)
%
%   Model: y_i = sum_k W_ik * (X_i' beta_k + g_k(Z_i' theta_k)) + e_i, k = 1..q.
%   Tests whether the last q1 links g_k are zero, constant or linear in their
%   index. Fits the model under the alternative (spline single-index fit, then
%   local-linear kernel smoothing at the observations' own index values) and
%   under the null (beta, directions, knots and bandwidths of the alternative
%   held fixed) and returns both residual sums of squares; optionally a
%   bootstrap distribution of the two sums drawn from the null fit. No
%   statistic or p-value is formed: (RSS0 - RSS1)/RSS1 and the share of
%   bootstrap statistics at least as large are left to the caller.
%
%   Inputs (counts are truncated toward zero; a switch is on when non-zero,
%   NaN on):
%     DATA      n x (1+d+p+q) matrix [y X Z W]; further columns are ignored.
%     THETA0    p x q initial index directions (p*q values).
%     CAND      candidate knot counts (any shape); its last entry must be the
%               largest and not smaller than K; it sizes every knot array.
%     DIMS      at least 6 values: DIMS(1) = p, DIMS(4) = d, DIMS(5) = q,
%               DIMS(6) = q1 (0 <= q1 <= q); DIMS(2:3) are not read.
%     M         spline order, 2 to 12 (4 = cubic; above 12, zelmor:badOrder).
%     K         knot count of the fit when knot selection is off (of the
%               observed fit alone with option ReplicateKnots).
%     H         q bandwidths (bandwidth selection off, used as given) or q
%               bandwidth factors f (selection on); finite and positive.
%     R         J x q bandwidth grid of the search (read only when SELECTH is
%               on).
%     SETTINGS  [J J1 J2 T] of the search: J grid rows, a window of J1 rows
%               below and J2 above its centre (J > J1 + J2 + 1), T bias terms.
%     SELECTK   knot selection by BIC over CAND            (default 0)
%     SELECTH   bandwidth search at 100 index quantiles    (default 0)
%     NULLTYPE  0 zero, 1 constant, 2 linear in the index;
%               any other value: no null fit, RSS0 = RSS1  (default 0)
%     B         non-zero requests the bootstrap with fix(B) replicates
%               (0.5 gives the bootstrap path with no replicate) (default 0)
%     TOL       convergence tolerance of the spline fit    (default 1e-6)
%     MAXITER   iteration limit of the spline fit, >= 1    (default 50)
%     SCHEME    0 residual resampling, 2 wild with Mammen two-point
%               multipliers, any other value wild with normal multipliers
%                                                          (default 0)
%     DRAWS     n x B supplied draws, used when they hold at least n values:
%               row numbers in [0, n) for scheme 0, multipliers otherwise
%                                                          (default: generator
%               seeded with b + RSS0 for replicate b = 0..B-1)
%     OPTIONS   struct, every field optional:
%               Threads         worker threads (default: the CPUs this
%                               process may run on, its affinity mask),
%                               lowered where the call's memory would not
%                               fit on that many; never changes a bit
%               FirstReplicate  0-based index F of the first replicate:
%                               BOOT(j,:) is replicate F + j - 1, seeded
%                               with F + j - 1 + RSS0, and column j of DRAWS
%                               belongs to it (default 0). Ranges computed
%                               in separate calls concatenate to the
%                               single call bit for bit.
%               Trim            1: the trimmed statistic. The rows where
%                               the alternative's local fit at the observed
%                               index values and bandwidths is singular
%                               (local determinant below 1/n: estimate 0)
%                               are left out of RSS0 and RSS1, the same rows
%                               in the observed sums and in every replicate;
%                               the replicates keep the seeds of the
%                               untrimmed call (default 0)
%               Statistic       0: the kernel sums above (default). 1: the
%                               spline fits' own sums: at the alternative's
%                               fitted directions, RSS1 of the least-squares
%                               fit of y on its spline design [X.*W_k blocks,
%                               W_k.*B_k(U_k) for every link] and RSS0 of the
%                               same with the tested links' spline blocks
%                               replaced by nothing (zero), W_k (constant) or
%                               W_k and W_k.*Z (linear: a line in the index
%                               with its direction free), beta refitted in
%                               both; no kernel estimate enters and Trim does
%                               not apply. DIAG.FTest = [F df1 df2 p] is its
%                               F approximation: df1 = the independent
%                               columns the null gives up plus q1*(p-1) (the
%                               tested directions), df2 = n - independent
%                               columns of the alternative - q*(p-1),
%                               F = ((RSS0 - RSS1)/df1) / (RSS1/df2),
%                               p = P(F(df1, df2) > F). The directions were
%                               searched, so under the zero and constant
%                               nulls (direction not identified) p is too
%                               small: there it is a screening figure, not a
%                               test (see validation/README.md). It needs
%                               no replicate: B = 0 (input 13 = 0.5) gives it
%                               at the cost of the fit and two least squares.
%               Residuals       bootstrap residuals: 0 the centred residuals
%                               of the null fit (default), 1 those of the
%                               alternative fit (the statistic's own:
%                               kernel or spline), added to the null fit's
%                               values as before; for the kernel statistic a
%                               row whose alternative local fit is singular
%                               keeps its null residual. Seeds, ranges and
%                               draws as with 0.
%               StartLevel      0 (default): the alternative is fitted from
%                               THETA0. 1 to 3: the observed fit and every
%                               replicate's refit search over THETA0 and
%                               the built-in start set of that level (see
%                               kavrel, option StartLevel), formed on their
%                               own response and screened at the knot count
%                               (with SELECTK on the observed fit chooses it
%                               as kavrel does, the replicates keep it).
%               Leverage        0 (default): the bootstrap residuals as
%                               above. 1: each (null or alternative, before
%                               centring) divided by sqrt(1 - h_i), h_i the
%                               leverage of row i in the matching spline fit
%                               on the observed data: the diagonal of the
%                               hat matrix of its least-squares design at
%                               the fitted directions with the directions'
%                               derivative columns (the alternative's, or
%                               the null's with its free links'), so that
%                               the residuals of closely fitted rows are not
%                               too small. A row with 1 - h_i <= 1e-8 keeps
%                               its residual. Seeds, ranges and draws as
%                               with 0.
%               KernelSums      0 (default): every kernel fit adds its window
%                               sums term by term. 1: from running
%                               compensated sums over the ordered index
%                               values, O(n log n) per fit instead of about
%                               n^2 h, within about 1e-10 of max |y| of the
%                               exact estimates; near-singular local fits
%                               take the exact sums. The same bits for any
%                               thread count.
%               ReplicateKnots  0 (default): every replicate refits at the
%                               observed knot count. 1: every replicate's
%                               alternative chooses its own knot count
%                               among CAND (every entry then a count >= 0)
%                               by the BIC of knot selection (kavrel with
%                               SELECTK: from THETA0, or the StartLevel
%                               search's choice) on its own response; its
%                               null fit and spline sums take that count.
%                               The observed fit chooses as SELECTK says,
%                               so with SELECTK off a caller passes the
%                               count an earlier selection chose as K.
%
%   Outputs:
%     RES   2 x 1, [RSS0; RSS1] of the null and the alternative fit.
%     BOOT  B x 2 (only with the bootstrap): BOOT(:,1) RSS0 and BOOT(:,2) RSS1
%           of each replicate; 0 x 2 when output 3 is asked for without it.
%     DIAG  (only with OPTIONS) struct: Trimmed (the Trim option in force),
%           LeftOut (n x 1, 1 for a row left out), LeftOutCount, FTest
%           (1 x 4 [F df1 df2 p] of Statistic 1; NaN otherwise) and
%           Resources (the threads the call ran on and why: as kavrel's
%           output 9).
%
%   Errors have identifiers zelmor:<reason> and name the offending input.
%   Before anything is allocated the call's memory is added up (the
%   bootstrap workers, their threads' stacks and allocator arenas
%   included); the threads are lowered until the arrays fit under the field
%   MemoryLimit (bytes) of the options struct (input 18) and the whole fits
%   in what this process can still take (physical memory, ulimit -v, ulimit
%   -d, each less what it holds). A call that does not fit on one thread
%   raises zelmor:outOfMemory naming its largest array and the input that
%   sizes it. A fit with more least-squares coefficients q*(d + K + m) than
%   rows of the data (K_max with knot selection) raises
%   zelmor:tooManyCoefficients. The start theta0 is scaled to unit length
%   with a non-negative first entry before use; a zero column raises
%   zelmor:badStarts.
%   With the bandwidth search on, J1 + J2 + 1 >= T + 1 (zelmor:badWindow).
%   Data that cannot identify the model raises zelmor:unidentified: a W
%   column that is 0 in every row, Z with fewer distinct rows than the
%   K + m spline coefficients of a link (K_max + m with knot selection), or
%   discrete Z whose index at the fitted direction takes fewer than K + m
%   distinct values (the message names the link; use fewer knots). The spline
%   fit centres every column of Z whose mean lies beyond 4 standard
%   deviations, so the answers do not move with the origin of Z.
%   A spline fit whose residual sum of squares exceeds sum(y.^2), which the
%   zero coefficients attain, while a link's index spans less than the
%   0.0001 between its largest value and the last knots (Z on a tiny scale)
%   raises zelmor:illConditioned: its design is too ill-conditioned; rescale
%   or standardise Z (kavrel_fit does so by default).
%
%   Example (test that the second of two links is linear, 199 wild replicates):
%     n = 200; Z = rand(n, 2); X = randn(n, 1);
%     W = [ones(n, 1), 1 + rand(n, 1)];
%     u = Z * [0.8; 0.6];
%     y = X + sin(2 * u) + W(:, 2) .* (0.5 * X + u) + 0.1 * randn(n, 1);
%     data = [y X Z W];
%     R = linspace(0.5, 1.5, 12)' * [1 1];
%     [res, boot] = zelmor(data, [0.8 0.6; 0.6 0.8], [2 3 4], [2 0 0 1 2 1], ...
%                 4, 3, [1 1], R, [12 2 2 2], 0, 1, 2, 199, 1e-6, 50, 2);
%     stat = (res(1) - res(2)) / res(2);
%     pvalue = mean((boot(:, 1) - boot(:, 2)) ./ boot(:, 2) >= stat)
%
%   Per-link F test of the spline statistic without replicates (is link 2
%   linear?):
%     opts = struct('Statistic', 1);
%     [res, ~, dg] = zelmor(data, [0.8 0.6; 0.6 0.8], [2 3 4], ...
%                 [2 0 0 1 2 1], 4, 3, [1 1], R, [12 2 2 2], 0, 0, 2, 0.5, ...
%                 1e-6, 50, 2, [], opts);
%     pF = dg.FTest(4)
%
%   See also KAVREL.

%   This file holds the help text only; the function itself is the compiled
%   plug-in beside it (build it with build.m).

error('zelmor:notBuilt', ...
      'The zelmor plug-in is not built: run build.m, then call zelmor again.');
end

%!test
%! % The examples above: a bootstrap of both sums, a p-value in [1/(B+1), 1],
%! % and the per-link F test of the spline statistic.
%! randn('state', 42); rand('state', 42);
%! n = 200; Z = rand(n, 2); X = randn(n, 1);
%! W = [ones(n, 1), 1 + rand(n, 1)];
%! u = Z * [0.8; 0.6];
%! y = X + sin(2 * u) + W(:, 2) .* (0.5 * X + u) + 0.1 * randn(n, 1);
%! data = [y X Z W];
%! R = linspace(0.5, 1.5, 12)' * [1 1];
%! [res, boot] = zelmor(data, [0.8 0.6; 0.6 0.8], [2 3 4], [2 0 0 1 2 1], ...
%!                      4, 3, [1 1], R, [12 2 2 2], 0, 1, 2, 199, 1e-6, 50, 2);
%! assert(all(isfinite(res(1:2))) && all(res(1:2) > 0));
%! assert(isequal(size(boot), [199 2]) && all(isfinite(boot(:))));
%! stat = (res(1) - res(2)) / res(2);
%! p = (1 + sum((boot(:, 1) - boot(:, 2)) ./ boot(:, 2) >= stat)) / 200;
%! assert(p >= 1 / 200 && p <= 1);
%! opts = struct('Statistic', 1);
%! [res, ~, dg] = zelmor(data, [0.8 0.6; 0.6 0.8], [2 3 4], ...
%!                       [2 0 0 1 2 1], 4, 3, [1 1], R, [12 2 2 2], 0, 0, 2, 0.5, ...
%!                       1e-6, 50, 2, [], opts);
%! assert(dg.FTest(4) >= 0 && dg.FTest(4) <= 1);
%!error <zelmor> zelmor()
