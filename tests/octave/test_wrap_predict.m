function test_wrap_predict()
% kavrel_predict: the plug-in's kernel estimates at new index values, the
% standard errors by their formula (from the plug-in variance or, by
% default, the bootstrap band's sd), NaN outside the data's index range, the
% fallback where the local design is singular.
[restoreDir, y, X, Z, W, truth, n, data, p, q, d] = wrap_setup(200, 5);
warning('off', 'kavrel:predict:outsideRange');
warning('off', 'kavrel:predict:singularDesign');

% --- One link with p = 1: the index is Z itself, so predicting at the
% fit's grid must give its estimates and band variances bit for bit. ----
[y1, X1, Z1, W1] = wrap_testdata(150, 3, 'flat');
fit1 = kavrel_fit(y1, X1, Z1, W1, 'Knots', 2, 'Bands', 'plugin', 'Standardise', false);
G = size(fit1.grid, 1);
Xg = [linspace(-1, 1, G)', linspace(2, 0, G)'];
pr = kavrel_predict(fit1, Xg, fit1.grid, ones(G, 1));
assert(isequal(pr.link, fit1.g) && isequal(pr.se_link, sqrt(max(fit1.variance, 0))));
assert(strcmp(pr.seMethod, 'plugin') && all(strcmp(pr.status, 'estimated')));
% With the default bootstrap bands the link errors are the bands' sd (the
% same replicates, evaluated at the new points), to rounding.
boot1 = kavrel_fit(y1, X1, Z1, W1, 'Knots', 2, 'Standardise', false);
pb = kavrel_predict(boot1, Xg, boot1.grid, ones(G, 1));
assert(strcmp(pb.seMethod, 'bootstrap') && isequal(pb.link, boot1.g));
assert(max(abs(pb.se_link - boot1.bands.sd)) <= 1e-12 * max(boot1.bands.sd));
assert(isequal(pr.index, fit1.grid) && all(pr.inside));
% fitted = 1 * (X*beta + g), summed in column order by the plug-in at unit
% scale (beta and g of a direct call on fit1.data), then times yScale.
unit = cell(1, 3);
callArgs = fit1.call;  % the plug-in inputs of the final call
[unit{:}] = kavrel(fit1.data, callArgs{:});
assert(isequal(pr.fitted, ((0 + Xg(:, 1) * unit{2}(1)) + Xg(:, 2) * unit{2}(2) + unit{3}) * 1 * fit1.yScale));
assert(isequal(fit1.beta, unit{2}(1:2) * fit1.yScale) && isequal(fit1.g, unit{3} * fit1.yScale));
z = sqrt(2) * erfinv(0.95);
assert(isequal(pr.lower, pr.fitted - z * pr.se) && isequal(pr.upper, pr.fitted + z * pr.se));

% --- Two links at the estimation rows: the links equal a direct plug-in
% call on the fit's data with the observations' index values as grid. --
fit = kavrel_fit(y, X, Z, W, 'Knots', 3, 'Start', truth.theta, 'Bands', 'plugin', ...
                 'Standardise', false);
pr = kavrel_predict(fit, X, Z, W);
% The plug-in sees Z less its column means; the index moves back by
% fit.indexShift.
Zc = Z - repmat(fit.centre, n, 1);
args = fit.call;
args{2} = index_values_loop(Zc, fit.theta);
out = cell(1, 8);
% The plug-in sees y and W at unit scale; its links move back by r_k.
[sdata, r] = wrap_scaled(fit, y, X, Z, W);
[out{:}] = kavrel(sdata, args{:});
out{3} = wrap_by_link(out{3}, r);
out{6} = wrap_by_link(out{6}, r .* r);
U = index_values_loop(Zc, fit.theta) + repmat(fit.indexShift, n, 1);
assert(isequal(pr.index, U));
inside = all(pr.inside, 2);
assert(all(inside));        % every estimation row lies in its own range
% The plug-in's exact zeros (singular local designs at the ends) take the
% fallback: the plug-in's estimate at a wider bandwidth, status 'widened'.
singular = out{3} == 0;
assert(any(singular(:)) && ~any(isnan(pr.link(:))));
assert(isequal(strcmp(pr.status, 'widened'), singular));
assert(all(pr.bandwidth(singular) > fit.h(ceil(find(singular) / n))'));
ok = ~singular;
assert(isequal(pr.link(ok), out{3}(ok)) && isequal(pr.se_link(ok), sqrt(max(out{6}(ok), 0))));
wide = cell(1, 8);
[wide{:}] = kavrel(sdata, args{:}, struct('Fallback', 1));
assert(isequal(pr.link, wrap_by_link(wide{3}, r)) && ...
       isequal(pr.se_link, sqrt(max(wrap_by_link(wide{6}, r .* r), 0))));
assert(all(isfinite(pr.fitted)) && all(pr.se > 0));
% The kernel fit at the data is close to the spline fit of kavrel_fit.
rows = ~any(singular, 2);
assert(max(abs(pr.fitted(rows) - fit.fitted(rows))) < 0.3 && ...
       mean(abs(pr.fitted(rows) - fit.fitted(rows))) < 0.05);
% Standard error of one row by its formula, written out entry by entry.
Cb = fit.cov(1:d * q, 1:d * q);
for i = find(rows(:)', 3)
    a = zeros(1, d * q);
    for k = 1:q
        for j = 1:d
            a((k - 1) * d + j) = W(i, k) * X(i, j);
        end
    end
    v = a * Cb * a' + sum(W(i, :) .^ 2 .* out{6}(i, :));
    assert(abs(pr.se(i) - sqrt(v)) < 1e-12 * sqrt(v));
    assert(abs(pr.linear(i, 2) - X(i, :) * fit.beta(:, 2)) < 1e-12);
end

% --- Range boundaries: the ends of the data's index are inside, a few ulps
% beyond is outside (NaN and a warning); other rows are not affected. The
% new Z is centred as the fit's was, so "beyond" is a few ulps of the
% largest of the ends and the centre: one ulp may round away there. ---
lo = min(fit1.index);
hi = max(fit1.index);
tiny = 4 * eps(max(abs([lo hi fit1.centre])));
cases = {   % {Z of three rows, expected inside}
    [lo; 0; hi],                       [true; true; true]
    [lo - tiny; 0; hi],                [false; true; true]
    [lo; 0; hi + tiny],                [true; true; false]
    [lo - 1; 0; hi + 1],               [false; true; false]
    };
base = kavrel_predict(fit1, zeros(1, 2), 0, 1);
warning('on', 'kavrel:predict:outsideRange');
for c = 1:size(cases, 1)
    lastwarn('');
    Zc = cases{c, 1};
    evalc('pr = kavrel_predict(fit1, zeros(3, 2), Zc, ones(3, 1));');
    [~, id] = lastwarn();
    expect = cases{c, 2};
    assert(isequal(pr.inside, expect), 'case %d', c);
    assert(isequal(isnan(pr.link), ~expect) && isequal(isnan(pr.fitted), ~expect) && ...
           isequal(isnan(pr.se), ~expect), 'case %d', c);
    assert(strcmp(id, 'kavrel:predict:outsideRange') == ~all(expect), 'case %d warning', c);
    assert(isequal(pr.link(2), base.link) && isequal(pr.se(2), base.se), 'case %d', c);
end
warning('off', 'kavrel:predict:outsideRange');
% One link out of range leaves the other link's value.
pr = kavrel_predict(fit, X(1:2, :), [Z(1, :); 5 * fit.theta(:, 1)'], W(1:2, :));
assert(isnan(pr.link(2, 1)) && isnan(pr.fitted(2)) && ~isnan(pr.link(1, 1)));
assert(pr.inside(2, 2) == (pr.index(2, 2) >= min(fit.index(:, 2)) && ...
                           pr.index(2, 2) <= max(fit.index(:, 2))));

% --- NaN rows give NaN and no warning; no rows give empty fields. ------
Xn = X(1:3, :);
Xn(2, 1) = NaN;
warning('on', 'kavrel:predict:outsideRange');
text = evalc('pr = kavrel_predict(fit, Xn, Z(1:3, :), W(1:3, :));');
warning('off', 'kavrel:predict:outsideRange');
assert(isempty(text));
assert(isequal(isnan(pr.fitted), [false; true; false]) && all(isnan(pr.link(2, :))));
full_ = kavrel_predict(fit, X(1:3, :), Z(1:3, :), W(1:3, :));
assert(isequal(pr.fitted([1 3]), full_.fitted([1 3])));
pr = kavrel_predict(fit, zeros(0, d), zeros(0, p), zeros(0, q));
assert(isempty(pr.fitted) && isequal(size(pr.link), [0 q]));
% A model without linear part takes X = [].
fit0 = kavrel_fit(y, [], Z, W, 'Knots', 2, 'Start', truth.theta);
pr = kavrel_predict(fit0, [], Z(1:4, :), W(1:4, :));
assert(all(isfinite(pr.fitted)) && isequal(pr.linear, zeros(4, q)));

% --- Errors by identifier. -----------------------------------------------
errs = {
    'notEnoughInputs', {fit, X, Z}
    'badFit',          {struct('theta', 1), X, Z, W}
    'badFit',          {rmfield(fit, 'data'), X, Z, W}
    'sizeMismatch',    {fit, X(:, 1), Z, W}
    'sizeMismatch',    {fit, X, Z(:, 1:2), W}
    'sizeMismatch',    {fit, X(1:5, :), Z, W}
    'sizeMismatch',    {fit, X, Z, ones(n, q, 2)}
    'notReal',         {fit, X, Z * 1i, W}
    'notReal',         {fit, X, Z, 'w'}
    'nonFinite',       {fit, X, Z, W + Inf}
    };
for i = 1:size(errs, 1)
    expect_error(@() kavrel_predict(errs{i, 2}{:}), ['kavrel:predict:' errs{i, 1}]);
end
end

function U = index_values_loop(Z, theta)
% Z*theta with each sum from 0 in column order, one observation at a time.
[n, p] = size(Z);
q = size(theta, 2);
U = zeros(n, q);
for i = 1:n
    for k = 1:q
        acc = 0;
        for l = 1:p
            acc = acc + Z(i, l) * theta(l, k);
        end
        U(i, k) = acc;
    end
end
end

function expect_error(f, id)
try
    f();
catch err
    assert(strcmp(err.identifier, id), 'expected %s, got %s: %s', id, err.identifier, err.message);
    return;
end
error('test:noError', 'expected the error %s, but the call succeeded', id);
end
