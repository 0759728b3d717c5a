function test_wrap_options()
% Every estimation option of kavrel_fit reaches the plug-in as documented.
[restoreDir, y, X, Z, W, truth, n, data, p, q, d] = wrap_setup(240, 3);
base = {'Start', truth.theta, 'Knots', 2};
ref = kavrel_fit(y, X, Z, W, 'Standardise', false, base{:});
rule = 1.06 * std(Z * ref.theta, 1);
% The plug-in sees y and W at unit scale; its links move back by r_k.
[sdata, r] = wrap_scaled(ref, y, X, Z, W);

% Fit controls against direct calls: {options, inputs 4, 5, 9, 10 of kavrel}.
cases = {
    {'Order', 3},                  2, [p d 3 2 q], 1e-6, 50
    {'MaxIterations', 1},          2, [p d 4 2 q], 1e-6, 1
    {'Tolerance', 0.5},            2, [p d 4 2 q], 0.5,  50
    {'knots', 4},                  4, [p d 4 4 q], 1e-6, 50
    };
out = cell(1, 8);
for i = 1:size(cases, 1)
    opts = [base, cases{i, 1}];
    fit = kavrel_fit(y, X, Z, W, 'Standardise', false, opts{:});
    dims = cases{i, 3};
    [out{:}] = kavrel(sdata, fit.options.Start, fit.call{2}, cases{i, 2}, dims, ...
                      n ^ (-1 / 5) * ones(1, q), ones(5, q), [5 2 2 2], cases{i, 4}, cases{i, 5}, 0, 0);
    L = dims(4) + dims(3);
    assert(isequal(fit.theta(:), out{1}) && isequal(fit.g, wrap_by_link(out{3}, r)), 'case %d', i);
    assert(isequal(size(fit.gamma), [L q]) && fit.K == dims(4), 'case %d', i);
    assert(isequal(size(fit.knots), [dims(4) + 2 * dims(3), q]), 'case %d', i);
end

% Knot candidates: any order, duplicates dropped, the BIC choice among them.
fit = kavrel_fit(y, X, Z, W, 'Standardise', false, 'Start', truth.theta, 'Knots', [5 1 3 3]);
assert(isequal(fit.options.Knots, [1 3 5]) && any(fit.K == [1 3 5]));
[out{:}] = kavrel(sdata, fit.options.Start, zeros(1, q), [1 3 5], [p d 4 5 q], ones(1, q), ...
                  ones(1, q), [1 0 0 0], 1e-6, 50, 1, 0);
assert(fit.K == out{7});

% Factor: one for all links or one per link; h = 1.06*Std(U_k)*f_k.
for f = {0.3, [0.2 0.5]}
    fit = kavrel_fit(y, X, Z, W, 'Standardise', false, base{:}, 'Factor', f{1});
    assert(max(abs(fit.h ./ (rule .* f{1} .* [1 1]) - 1)) < 1e-12);
end

% Grid: a point count, or a matrix used as given.
fit = kavrel_fit(y, X, Z, W, 'Standardise', false, base{:}, 'Grid', 7);
assert(isequal(size(fit.grid), [7 q]) && isequal(size(fit.g), [7 q]) && isequal(size(fit.bias), [7 q]));
g1 = [-0.5 0; 0 0.2; 0.5 0.4];
fit = kavrel_fit(y, X, Z, W, 'Standardise', false, base{:}, 'Grid', g1);
assert(isequal(fit.grid, g1) && isequal(size(fit.spline), [3 q]));
% A sparse count or matrix is the same grid as its full form.
fit7 = kavrel_fit(y, X, Z, W, 'Standardise', false, base{:}, 'Grid', 7);
fit = kavrel_fit(y, X, Z, W, 'Standardise', false, base{:}, 'Grid', sparse(7));
assert(isequal(fit.grid, fit7.grid) && isequal(fit.g, fit7.g) && ~issparse(fit.grid));
fit = kavrel_fit(y, X, Z, W, 'Standardise', false, base{:}, 'Grid', sparse(g1));
assert(isequal(fit.grid, g1) && ~issparse(fit.grid));

% Bias terms and window: no terms, no bias; a narrower window; the same
% bias as a direct call with the absolute window h*1.1.^(-1:1).
fit = kavrel_fit(y, X, Z, W, 'Standardise', false, base{:}, 'BiasTerms', 0);
assert(all(fit.bias(:) == 0) && any(ref.bias(:) ~= 0));
fit = kavrel_fit(y, X, Z, W, 'Standardise', false, base{:}, 'Window', 1, 'BiasTerms', 2);
[out{:}] = kavrel(sdata, fit.options.Start, fit.call{2}, 2, [p d 4 2 q], n ^ (-1 / 5) * ones(1, q), ...
                  repmat(fit.h, 3, 1) .* repmat(1.1 .^ (-1:1)', 1, q), [3 1 1 2], 1e-6, 50, 0, 0);
assert(isequal(fit.bias, wrap_by_link(out{5}, r)) && isequal(fit.options.Window, [1 1]));

% Level: the band is g -/+ z*sqrt(variance) with z the normal quantile.
fit = kavrel_fit(y, X, Z, W, 'Standardise', false, base{:}, 'Level', 0.9);
assert(max(max(abs(fit.upper - fit.g - 1.6448536269514722 * sqrt(fit.variance)))) < 1e-12);

% Search over a multiplier matrix, one column per link, window [1 2].
R = [linspace(0.4, 2, 12)', linspace(0.6, 1.8, 12)'];
fit = kavrel_fit(y, X, Z, W, 'Standardise', false, base{:}, 'Bandwidth', 'SEARCH', 'Multipliers', R, 'Window', [1 2]);
for k = 1:q
    centres = R(2:12 - 3, k) * rule(k) * n ^ (-1 / 5);
    assert(min(abs(centres - fit.h(k))) < 1e-12 * fit.h(k));
end
[out{:}] = kavrel(sdata, fit.options.Start, fit.call{2}, 2, [p d 4 2 q], n ^ (-1 / 5) * ones(1, q), ...
                  R, [12 1 2 2], 1e-6, 50, 0, 1);
assert(max(max(abs(fit.g - wrap_by_link(out{3}, r)))) < 1e-10);

% No linear covariates: X = [] gives d = 0.
fit = kavrel_fit(y, [], Z, W, 'Standardise', false, 'Start', truth.theta, 'Knots', 2);
assert(isempty(fit.beta) && isequal(size(fit.beta), [0 q]) && numel(fit.cov) == (q * p) ^ 2);
end
