function test_wrap_collinear()
% A linear covariate equal to a W column while W_1 = 1 is not identified in
% link 1 (X_1 .* W_1 = W_2 is in link 2's spline space). The plug-in marks its
% score NaN and the wrapper gives it NaN standard errors and covariance rows
% under every covariance type; the identified coefficients get finite, positive
% errors. Before, NaN scores gave standard errors of exactly 0.
[restoreDir, y, X, Z, W] = wrap_setup(300, 11);
d = size(X, 2);
q = size(W, 2);
assert(all(W(:, 1) == 1) && q >= 2);
X(:, 1) = W(:, 2);
% {covariance type, linear coefficients (j, k) that are NaN}
cases = {
  'plugin',  [1 1; 1 2]      % the plug-in's scores: projected X_1 times each W_k
  'profile', [1 1]           % profile scores: X_1 .* W_k projected, W_2^2 stays
  'robust',  [1 1]
};
for c = 1:size(cases, 1)
    fit = kavrel_fit(y, X, Z, W, 'Knots', 3, 'Covariance', cases{c, 1});
    expected = false(d, q);
    nanAt = cases{c, 2};
    for r = 1:size(nanAt, 1)
        expected(nanAt(r, 1), nanAt(r, 2)) = true;
    end
    assert(isequal(isnan(fit.se_beta), expected), [cases{c, 1} ': NaN pattern of se_beta']);
    assert(all(fit.se_beta(~expected) > 0) && all(isfinite(fit.se_theta(:))), cases{c, 1});
    rows = find(expected(:));
    assert(all(all(isnan(fit.cov(rows, :)))) && all(all(isnan(fit.cov(:, rows)))), cases{c, 1});
    other = setdiff(1:size(fit.cov, 1), rows);
    assert(all(all(isfinite(fit.cov(other, other)))), cases{c, 1});
end
clear restoreDir
end
