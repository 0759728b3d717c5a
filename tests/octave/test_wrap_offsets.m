function test_wrap_offsets()
% Offsets of the index covariates (map coordinates, time stamps, any other
% origin): the user layer centres Z before fitting, so kavrel_fit,
% kavrel_predict and zelmor_test give the answers of the data without the
% offset, up to the rounding of the shifted data (about 1.5e-8 at 1e8;
% differences up to 3e-8 seen). Before, a large offset made the
% rule-of-thumb variance cancel (NaN bandwidths, or an error about a complex
% "bandwidth grid R" the user never gave), and an ordinary one moved the
% fit's stopping point.
[restoreDir, y, X, Z, W] = wrap_setup(200, 4);
n = numel(y);
q = size(W, 2);
% {offset of Z, bandwidth rule}
cases = {1e4, 'rule'; 1e8, 'rule'; 1e8, 'search'; -3e7, 'search'};
for c = 1:size(cases, 1)
  [offset, bw] = cases{c, :};
  base = kavrel_fit(y, X, Z, W, 'Knots', 3, 'Bandwidth', bw);
  moved = kavrel_fit(y, X, Z + offset, W, 'Knots', 3, 'Bandwidth', bw);
  what = sprintf('offset %g, %s', offset, bw);
  close_to(moved.theta, base.theta, 1e-6, [what ': theta']);
  close_to(moved.beta, base.beta, 1e-6, [what ': beta']);
  close_to(moved.g, base.g, 1e-6, [what ': links']);
  close_to(moved.se_beta, base.se_beta, 1e-6, [what ': standard errors']);
  close_to(moved.h, base.h, 1e-6, [what ': bandwidths']);
  close_to(moved.sigma2, base.sigma2, 1e-6, [what ': sigma2']);
  close_to(moved.centre, mean(Z + offset, 1), 1e-9 * abs(offset), [what ': centre']);
  % Index-valued results in the units of (Z + offset)*theta.
  close_to(moved.index, index_of(Z + offset, moved.theta), 1e-6 * abs(offset), [what ': index']);
  % Prediction at new rows with the same offset, and the test.
  rows = 1:7;
  p0 = kavrel_predict(base, X(rows, :), Z(rows, :), W(rows, :));
  p1 = kavrel_predict(moved, X(rows, :), Z(rows, :) + offset, W(rows, :));
  close_to(p1.fitted, p0.fitted, 1e-6, [what ': prediction']);
  t0 = zelmor_test(y, X, Z, W, 'Fit', base, 'Bootstrap', 0, 'Display', 'off');
  t1 = zelmor_test(y, X, Z + offset, W, 'Fit', moved, 'Bootstrap', 0, 'Display', 'off');
  close_to(t1.statistic, t0.statistic, 1e-6, [what ': test statistic']);
end

base3 = kavrel_fit(y, X, Z, W, 'Knots', 3);

% A grid given by the user in the units of the shifted index stays that grid.
offset = 1e8;
probe = kavrel_fit(y, X, Z + offset, W, 'Knots', 3);
grid = probe.grid(1:5:end, :);
fit = kavrel_fit(y, X, Z + offset, W, 'Knots', 3, 'Grid', grid);
close_to(fit.grid, grid, 1e-7 * offset, 'user grid');
close_to(fit.g, probe.g(1:5:end, :), 1e-6, 'links on the user grid');  % points rounded at 1e8

% Every offset is taken off, ordinary ones too: the fit's path in theta
% depends on the origin of Z (Z + 3 moved theta by 7e-3 when only large
% offsets were centred), the fit on centred Z does not.
for offset = [1 3 -0.5]
  shifted = kavrel_fit(y, X, Z + offset, W, 'Knots', 3);
  what = sprintf('ordinary offset %g', offset);
  close_to(shifted.centre, sum(Z + offset, 1) / n, 0, [what ': centre']);
  close_to(shifted.theta, base3.theta, 1e-9, [what ': theta']);
  close_to(shifted.g, base3.g, 1e-9, [what ': links']);
  close_to(shifted.beta, base3.beta, 1e-9, [what ': beta']);
end
fprintf('test_wrap_offsets: %d offsets, a user grid and three ordinary offsets passed\n', size(cases, 1));
end

function U = index_of(Z, theta)
U = Z * theta;
end

function close_to(a, b, tol, what)
if ~isequal(size(a), size(b)) || ~all(isfinite(a(:))) || max(abs(a(:) - b(:))) > tol
  error('test:offsets', '%s: differs by %g (tolerance %g)', what, max(abs(a(:) - b(:))), tol);
end
end
