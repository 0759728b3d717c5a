function test_kavrel_new_rows()
% Option NewRows of kavrel (input 13): at m new rows [X Z W] output 9 holds
% the index values, linear parts, kernel links and variances, status codes
% and fitted values. The links equal the plug-in's estimates with the rows'
% index values as its grid, bit for bit; index, linear parts and fitted
% values equal plain loops; NaN and out-of-range rows are flagged; the same
% bits on 1 and 4 threads; every other output keeps its bits; refused
% values by identifier, naming the field.
[restoreDir, y, X, Z, W, truth, n, data, p, q, d] = wrap_setup(220, 5);
m = 4; K = 3; G = 11; f = [0.05 0.9];   % link 1 narrow: singular designs at its ends
grid = repmat(linspace(-0.6, 0.6, G)', 1, q);
R = repmat((0.1:0.05:0.3)', 1, q);
args = {data, truth.theta, grid, K, [p d m K q], f, R, [5 2 2 2], 1e-6, 50, 0, 0};
newFields = {'NewIndex', 'NewLinear', 'NewLinks', 'NewVariance', 'NewStatus', 'NewFitted'};

% New rows: the estimation rows, then a NaN in X, in Z and in W, a row far
% outside the index range and one inside between the data's rows.
rows = [X Z W];
extra = rows(1:5, :);
extra(1, 1) = NaN;
extra(2, d + 1) = NaN;
extra(3, d + p + 1) = NaN;
extra(4, d + (1:p)) = 40;
extra(5, d + (1:p)) = 0.01 * (1:p);
rows = [rows; extra];
M = size(rows, 1);

plain = cell(1, 9);
[plain{:}] = kavrel(args{:});
out = cell(1, 9);
[out{:}] = kavrel(args{:}, struct('NewRows', rows));
for i = 1:8
    assert(isequaln(plain{i}, out{i}), 'output %d changed', i);
end
D = out{9};
% The memory report (Resources) counts the new rows' arrays; the rest is the same.
assert(isequaln(rmfield(D, [newFields, {'Resources'}]), rmfield(plain{9}, 'Resources')), ...
       'output 9 changed');
assert(isequal(fieldnames(plain{9}), setdiff(fieldnames(D), newFields, 'stable')));

% Index values, linear parts by loops from 0 in column order.
theta = reshape(out{1}, p, q);
beta = reshape(out{2}(1:d * q), d, q);
Xn = rows(:, 1:d);
Zn = rows(:, d + (1:p));
Wn = rows(:, d + p + (1:q));
U = zeros(M, q);
lin = zeros(M, q);
for i = 1:M
    for k = 1:q
        acc = 0;
        for l = 1:p
            acc = acc + Zn(i, l) * theta(l, k);
        end
        U(i, k) = acc;
        acc = 0;
        for j = 1:d
            acc = acc + Xn(i, j) * beta(j, k);
        end
        lin(i, k) = acc;
    end
end
assert(isequaln(D.NewIndex, U) && isequaln(D.NewLinear, lin));
assert(isequal(D.NewIndex(1:n, :), D.Index));

% Status: 1 for a NaN anywhere in the row, 2 outside [min, max] of the
% estimation index, else 0 or 3.
complete = ~any(isnan(rows), 2);
lo = min(D.Index, [], 1);
hi = max(D.Index, [], 1);
inside = U >= repmat(lo, M, 1) & U <= repmat(hi, M, 1);
S = D.NewStatus;
assert(isequal(S == 1, repmat(~complete, 1, q)));
assert(isequal(S == 2, repmat(complete, 1, q) & ~inside));
assert(all(S(n + 4, :) == 2) && all(all(S(1:n, :) == 0 | S(1:n, :) == 3)));

% Links and variances: the plug-in's estimates with these index values as
% the grid; exact zeros there are the singular points (status 3).
used = S == 0 | S == 3;
onGrid = zeros(M, q);
onGrid(used) = U(used);
again = cell(1, 8);
byGrid = args;
byGrid{3} = onGrid;
[again{:}] = kavrel(byGrid{:});
est = S == 0;
assert(any(S(:) == 3), 'the fixture should meet a singular local design');
assert(isequal(D.NewLinks(est), again{3}(est)) && isequal(D.NewVariance(est), again{6}(est)));
assert(all(again{3}(S == 3) == 0) && all(again{3}(est) ~= 0));
assert(all(isnan(D.NewLinks(~est))) && all(isnan(D.NewVariance(~est))));

% Fitted values: sum over k of W_k (X beta_k + g_k), in that order.
fitted = zeros(M, 1);
for i = 1:M
    for k = 1:q
        fitted(i) = fitted(i) + (lin(i, k) + D.NewLinks(i, k)) * Wn(i, k);
    end
end
assert(isequaln(D.NewFitted, fitted));
assert(isequal(isnan(D.NewFitted), any(~est, 2)));

% Threads: the one-thread bits on 4 threads.
one = cell(1, 9);
[one{:}] = kavrel(args{:}, struct('NewRows', rows, 'Threads', 1));
[out{:}] = kavrel(args{:}, struct('NewRows', rows, 'Threads', 4));
for f_ = newFields
    assert(isequaln(one{9}.(f_{1}), out{9}.(f_{1})), '%s on 4 threads', f_{1});
end

% No rows: empty results of the right sizes; without output 9 nothing changes.
[out{:}] = kavrel(args{:}, struct('NewRows', zeros(0, d + p + q)));
assert(isequal(size(out{9}.NewLinks), [0 q]) && isequal(size(out{9}.NewFitted), [0 1]));
eight = cell(1, 8);
[eight{:}] = kavrel(args{:}, struct('NewRows', rows));
assert(isequaln(eight, plain(1:8)));

% Refused values, each by kavrel:badOption naming NewRows; a call that the
% new rows take over a memory limit is refused naming them.
bad = {
    'too few columns',   rows(:, 1:end - 1)
    'too many columns',  [rows rows(:, 1)]
    'no columns',        zeros(3, 0)
    'three dimensions',  reshape([rows rows], M, d + p + q, 2)
    'Inf',               [rows(1:2, :); Inf(1, d + p + q)]
    '-Inf in W',         [rows(1:2, 1:end - 1) [1; -Inf]]
    'complex',           rows * 1i
    'single',            single(rows)
    'logical',           true(2, d + p + q)
    'sparse',            sparse(rows)
    'text',              'rows'
    };
for c = 1:size(bad, 1)
    expect_error(@() kavrel(args{:}, struct('NewRows', bad{c, 2})), 'kavrel:badOption', ...
                 'NewRows', bad{c, 1});
end
many = repmat(rows(1, :), 1e5, 1);
expect_error(@() kavrel(args{:}, struct('NewRows', many, 'MemoryLimit', 1e7)), ...
             'kavrel:outOfMemory', 'NewRows', 'memory limit');
[out{:}] = kavrel(args{:}, struct('NewRows', rows(1:3, :), 'MemoryLimit', 1e7));
assert(isequal(out{9}.NewIndex, U(1:3, :)));
fprintf('test_kavrel_new_rows: %d rows, %d refused values passed\n', M, size(bad, 1));
end

function expect_error(f, id, named, what)
% f is called for all nine outputs.
try
    out = cell(1, 9);
    [out{:}] = f();
catch err
    assert(strcmp(err.identifier, id), '%s: expected %s, got %s: %s', what, id, ...
           err.identifier, err.message);
    assert(~isempty(strfind(err.message, named)), '%s: message does not name %s: %s', what, ...
           named, err.message);
    return;
end
error('test:noError', '%s: expected the error %s, but the call succeeded', what, id);
end
