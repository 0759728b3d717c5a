function test_wrap_units()
% Units of y and W change the fit only by rounding: scaling y by s scales
% beta, the links, their standard errors by s and sigma2 by s^2, and leaves
% theta as it is; scaling W_2 by s divides beta_2 by s. Before, the
% singularity test of the standard errors compared an unscaled reciprocal
% condition number with a fixed 1e-14, so y in other units (x 1e-9, x 1e9)
% switched to a pseudo-inverse and changed the standard errors.
[restoreDir, y, X, Z, W] = wrap_setup(200, 4);
base = kavrel_fit(y, X, Z, W, 'Knots', 3);
for s = [1e-9 1e-3 1e3 1e9]
  fit = kavrel_fit(y * s, X, Z, W, 'Knots', 3);
  what = sprintf('y x %g', s);
  close_to(fit.theta, base.theta, 1e-12, [what ': theta']);
  close_to(fit.beta / s, base.beta, 1e-12, [what ': beta']);
  close_to(fit.sigma2 / s^2, base.sigma2, 1e-12 * base.sigma2, [what ': sigma2']);
  close_to(fit.se_beta / s, base.se_beta, 1e-9 * max(base.se_beta(:)), [what ': se_beta']);
  close_to(fit.se_theta, base.se_theta, 1e-9 * max(base.se_theta(:)), [what ': se_theta']);
end
for s = [1e3 1e9]
  Ws = W;
  Ws(:, 2) = W(:, 2) * s;
  fit = kavrel_fit(y, X, Z, Ws, 'Knots', 3);
  what = sprintf('W_2 x %g', s);
  close_to(fit.theta, base.theta, 1e-12, [what ': theta']);
  close_to(fit.beta(:, 2) * s, base.beta(:, 2), 1e-12, [what ': beta_2']);
  close_to(fit.se_beta(:, 2) * s, base.se_beta(:, 2), 1e-9 * max(base.se_beta(:)), [what ': se_beta_2']);
end
fprintf('test_wrap_units: 6 scalings passed\n');
end

function close_to(a, b, tol, what)
if ~isequal(size(a), size(b)) || ~all(isfinite(a(:))) || max(abs(a(:) - b(:))) > tol
  error('test:units', '%s: differs by %g (tolerance %g)', what, max(abs(a(:) - b(:))), tol);
end
end
