function test_wrap_scales()
% Units and offsets change nothing beyond rounding: kavrel_fit and
% zelmor_test fit on y and W at unit scale (root mean square 1) and on
% centred Z, and report in the user's units. Scaling y by a
% and W_k by b_k multiplies beta_k, g_k and their standard errors and band
% widths by a/b_k, sigma2 and the sums of squares by a^2, and leaves theta,
% the statistic and the p-value as they are. Before, the kernel's local
% determinant cut-off (absolute, scaling with W^4) changed zelmor_test's
% RSS1 and p-value for W in other units and set every kernel estimate to 0
% for W x 0.01.
[restoreDir, y, X, Z, W, truth, n] = wrap_setup(200, 4);
q = size(W, 2);
d = size(X, 2);
% Z as given (the scales of Z have test_wrap_standardise).
opts = {'Knots', 2, 'BandReplicates', 19, 'Standardise', false};
% Tolerances (relative to the largest entry of the baseline): 1e-12 for a
% scaling (the standardised data equal the baseline's to an ulp); 1e-7 for
% Z + 1e8, whose entries are rounded to 1.5e-8 (the baseline is then the
% fit on Z minus its column means, what the user layer fits).
Zc = Z - repmat(mean(Z, 1), n, 1);
plain = kavrel_fit(y, X, Z, W, opts{:});
centred = kavrel_fit(y, X, Zc, W, opts{:});
% {scale of y, scales of the columns of W, shift of Z}
cases = {
  1e-9, [1 1],       0
  1e-3, [1 1],       0
  1e3,  [1 1],       0
  1e9,  [1 1],       0
  1,    [1e-9 1],    0
  1,    [1e-3 1],    0
  1,    [1e3 1],     0
  1,    [1e9 1],     0
  1,    [1 1e-9],    0
  1,    [1 1e-3],    0
  1,    [1 1e3],     0
  1,    [1 1e9],     0
  1,    [1 1],       1e8
  1e3,  [1e-9 1e9],  1e8
  };
for c = 1:size(cases, 1)
  [a, b, shift] = cases{c, :};
  what = sprintf('y x %g, W x [%s], Z + %g', a, num2str(b), shift);
  base = plain;
  Zbase = Z;
  tol = 1e-12;
  if shift ~= 0
    base = centred;
    Zbase = Zc;
    tol = 1e-7;
  end
  fit = kavrel_fit(y * a, X, Z + shift, W .* repmat(b, n, 1), opts{:});
  r = a ./ b;
  per = @(A) A ./ repmat(r, size(A, 1), 1);   % back to the baseline's units
  close_to(fit.theta, base.theta, tol, [what ': theta']);
  close_to(per(fit.beta), base.beta, tol, [what ': beta']);
  close_to(per(fit.g), base.g, tol, [what ': links']);
  close_to(per(fit.spline), base.spline, tol, [what ': spline links']);
  close_to(per(fit.se_beta), base.se_beta, tol, [what ': se_beta']);
  close_to(fit.se_theta, base.se_theta, tol, [what ': se_theta']);
  close_to(fit.sigma2 / (a * a), base.sigma2, tol, [what ': sigma2']);
  close_to(per(sqrt(fit.variance)), sqrt(base.variance), tol, [what ': link variance']);
  close_to(per(fit.bias), base.bias, tol, [what ': bias']);
  % The bootstrap band's sd divides by replicate spreads: 1e3 times looser.
  close_to(per(fit.bands.sd), base.bands.sd, 1e3 * tol, [what ': band sd']);
  close_to(per(fit.bands.simupper), base.bands.simupper, 1e3 * tol, [what ': simultaneous band']);
  close_to(fit.bands.critical, base.bands.critical, 1e3 * tol, [what ': band critical values']);
  close_to(per(fit.gamma), base.gamma, tol, [what ': spline coefficients']);
  close_to(fit.residuals / a, base.residuals, tol, [what ': residuals']);
  close_to(fit.rss / (a * a), base.rss, tol, [what ': rss']);
  % The search's sums of squares and BIC = log(rss/n) + ..: times a^2, plus 2*log(a).
  close_to(fit.screen.rss / (a * a), base.screen.rss, tol, [what ': screen rss']);
  close_to(fit.screen.bic - 2 * log(a), base.screen.bic, tol, [what ': screen bic']);
  % The score cross products: W_k for beta_k, y for the directions.
  E = [kron(b, ones(1, d)), a * ones(1, numel(fit.theta))];
  close_to(fit.crossprod ./ (E' * E), base.crossprod, tol, [what ': cross products']);
  close_to(fit.h, base.h, tol, [what ': bandwidths']);
  % The covariance of [beta; theta] in the baseline's units.
  D = [kron(r, ones(1, d)), ones(1, numel(fit.theta))];
  close_to(fit.cov ./ (D' * D), base.cov, tol, [what ': cov']);
  % Prediction at new rows in the same units.
  rows = 1:9;
  p0 = kavrel_predict(base, X(rows, :), Zbase(rows, :), W(rows, :));
  p1 = kavrel_predict(fit, X(rows, :), Z(rows, :) + shift, W(rows, :) .* repmat(b, numel(rows), 1));
  close_to(p1.fitted / a, p0.fitted, tol, [what ': prediction']);
  % Its standard error is the bootstrap band's sd: as loose as the band.
  close_to(p1.se / a, p0.se, 1e3 * tol, [what ': prediction se']);
end
% y and W_1 = 1 at unit scale stay exactly as they are.
assert(plain.wScale(1) == 1 && isequal(plain.data(:, end - q + 1), W(:, 1)));

% zelmor_test on data whose second link is linear (a p-value away from
% 1/(B + 1)), seeded draws: the statistic to 1e-12 (1e-7 with Z + 1e8), the
% p-value exactly, RSS0 and RSS1 times a^2.
[y, X, Z, W] = linear_link_data();
n = numel(y);
state = warning('off', 'kavrel:fit:notConverged');
restore = onCleanup(@() warning(state));
common = {'Bootstrap', 49, 'Seed', 3, 'Display', 'off', 'Knots', 2, 'Start', ones(2, 2)};
base = zelmor_test(y, X, Z, W, common{:});
based = zelmor_test(y, X, Z - repmat(mean(Z, 1), n, 1), W, common{:});
assert(base.pvalue > 0.1 && base.pvalue < 0.9, 'p-value %g', base.pvalue);
for c = 1:size(cases, 1)
  [a, b, shift] = cases{c, :};
  what = sprintf('test: y x %g, W x [%s], Z + %g', a, num2str(b), shift);
  ref = base;
  tol = 1e-12;
  if shift ~= 0
    ref = based;
    tol = 1e-7;
  end
  res = zelmor_test(y * a, X, Z + shift, W .* repmat(b, n, 1), common{:});
  close_to(res.statistic, ref.statistic, tol, [what ': statistic']);
  close_to(res.RSS1 / (a * a), ref.RSS1, tol, [what ': RSS1']);
  close_to(res.RSS0 / (a * a), ref.RSS0, tol, [what ': RSS0']);
  close_to(res.bootstat, ref.bootstat, tol, [what ': replicate statistics']);
  assert(res.pvalue == ref.pvalue, '%s: p-value %g, not %g', what, res.pvalue, ref.pvalue);
end

% The cases that were wrong: W x 0.1 and W x 0.01 (all columns). The plug-in
% itself, handed W in those units, gives another RSS1 (x 0.1) or a kernel
% estimate of exactly 0 everywhere (x 0.01); zelmor_test gives the sums and
% the p-value of W.
for s = [0.1 0.01]
  res = zelmor_test(y, X, Z, W * s, common{:});
  close_to(res.RSS1, base.RSS1, 1e-12, sprintf('W x %g: RSS1', s));
  close_to(res.statistic, base.statistic, 1e-12, sprintf('W x %g: statistic', s));
  assert(res.pvalue == base.pvalue, 'W x %g: p-value %g, not %g', s, res.pvalue, base.pvalue);
  callArgs = res.call;  % the plug-in inputs of the test
  sums = zelmor([y X Z W * s], callArgs{1:11}, 0, callArgs{13:15});
  assert(abs(sums(2) - base.RSS1) > 0.1 * base.RSS1, 'W x %g: the plug-in alone should differ', s);
end
fit = kavrel_fit(y, X, Z, W * 0.01, 'Knots', 2, 'Start', ones(2, 2), 'Bands', 'plugin');
out = cell(1, 3);
callArgs = fit.call;  % the plug-in inputs of the final call
[out{:}] = kavrel([y X Z W * 0.01], callArgs{:});
assert(all(out{3}(:) == 0) && all(fit.g(:) ~= 0));
fprintf('test_wrap_scales: %d units and offsets for the fit and the test, W x 0.1 and 0.01 passed\n', ...
        size(cases, 1));
end

function [y, X, Z, W] = linear_link_data()
% The example of zelmor_test's help: link 2 is linear in its index.
n = 300;
s = mod((1:n)' * sqrt([2 3 5 7 11]), 1);
Z = 2 * s(:, 1:2) - 1;
X = s(:, 3) - 0.5;
W = [ones(n, 1), 1 + s(:, 4)];
y = X + sin(pi * Z * [1; 1] / sqrt(2)) + W(:, 2) .* (Z * [1; 0]) + 0.2 * (s(:, 5) - 0.5);
end

function close_to(a, b, tol, what)
if ~isequal(size(a), size(b)) || ~all(isfinite(a(:))) || max(abs(a(:) - b(:))) > tol * max(1, max(abs(b(:))))
  error('test:scales', '%s: differs by %g (tolerance %g)', what, max(abs(a(:) - b(:))), tol);
end
end
