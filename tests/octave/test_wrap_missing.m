function test_wrap_missing()
% 'Missing' (omit by default, or error) and 'Names' in kavrel_fit and
% zelmor_test: leaving rows out is the same as never passing them.
[restoreDir, y, X, Z, W, truth, n] = wrap_setup(140, 21);
ok = {'Start', truth.theta, 'Knots', 2, 'Grid', 15};
gaps = {   % {block, row, column} of each NaN
    'y', 7, 1
    'X', 30, 2
    'Z', 31, 3
    'W', 140, 2
    };
blocks = struct('y', y, 'X', X, 'Z', Z, 'W', W);
for i = 1:size(gaps, 1)
    blocks.(gaps{i, 1})(gaps{i, 2}, gaps{i, 3}) = NaN;
end
keep = true(n, 1);
keep([7 30 31 140]) = false;

% Omitted rows: the fit on the rest, bit for bit, with the rows recorded.
fit = kavrel_fit(blocks.y, blocks.X, blocks.Z, blocks.W, ok{:});
ref = kavrel_fit(y(keep), X(keep, :), Z(keep, :), W(keep, :), ok{:});
assert(isequal(fit.rows, keep) && fit.omitted == 4 && fit.n == n - 4);
fields = {'theta', 'beta', 'gamma', 'g', 'variance', 'bias', 'cov', 'fitted', 'residuals', 'sigma2'};
for f = 1:numel(fields)
    assert(isequal(fit.(fields{f}), ref.(fields{f})), fields{f});
end
assert(isequal(fit.data, wrap_scaled(fit, y(keep), X(keep, :), Z(keep, :), W(keep, :))));
assert(ref.omitted == 0 && all(ref.rows));
% The test omits the same rows, with or without a given fit.
args = {'Bootstrap', 9, 'Null', 'linear'};
res = zelmor_test(blocks.y, blocks.X, blocks.Z, blocks.W, ok{:}, args{:});
resRef = zelmor_test(y(keep), X(keep, :), Z(keep, :), W(keep, :), ok{:}, args{:});
resFit = zelmor_test(blocks.y, blocks.X, blocks.Z, blocks.W, 'Fit', fit, 'Missing', 'omit', args{:});
assert(isequal(res.boot, resRef.boot) && res.RSS0 == resRef.RSS0 && res.RSS1 == resRef.RSS1);
assert(isequal(resFit.boot, res.boot) && resFit.omitted == 4 && isequal(resFit.rows, keep));

% 'error' refuses them, naming the first NaN; so do both modes for Inf,
% which is not a missing value (the row number is that of the input).
expect_error(@() kavrel_fit(blocks.y, X, Z, W, ok{:}, 'Missing', 'error'), 'kavrel:fit:nonFinite', 'row 7,');
expect_error(@() zelmor_test(y, blocks.X, Z, W, ok{:}, 'Missing', 'Error', 'Bootstrap', 0), ...
             'zelmor:test:nonFinite', 'row 30,');
Zi = blocks.Z;
Zi(50, 1) = Inf;
expect_error(@() kavrel_fit(blocks.y, X, Zi, W, ok{:}), 'kavrel:fit:nonFinite', 'row 50,');
errs = {
    'badMissing',     {'Missing', 'drop'}
    'badMissing',     {'Missing', 1}
    'noCompleteRows', {}
    'badNames',       {'Names', 'x'}
    'badNames',       {'Names', struct('X', {{'a'}})}
    'badNames',       {'Names', struct('Z', {{'a', 'b', 3}})}
    'badNames',       {'Names', struct('V', {{'a'}})}
    'badNames',       {'Names', struct('y', 7)}
    };
allNaN = nan(n, 1);
for i = 1:size(errs, 1)
    yi = y;
    if strcmp(errs{i, 1}, 'noCompleteRows')
        yi = allNaN;
    end
    expect_error(@() kavrel_fit(yi, X, Z, W, ok{:}, errs{i, 2}{:}), ['kavrel:fit:' errs{i, 1}], '');
    expect_error(@() zelmor_test(yi, X, Z, W, ok{:}, errs{i, 2}{:}, 'Bootstrap', 0), ...
                 ['zelmor:test:' errs{i, 1}], '');
end
% No complete row: the message names the column that is NaN throughout.
expect_error(@() kavrel_fit(allNaN, X, Z, W, ok{:}), 'kavrel:fit:noCompleteRows', 'y is NaN in every row');
Zn = Z;
Zn(:, 2) = NaN;
expect_error(@() zelmor_test(y, X, Zn, W, ok{:}, 'Bootstrap', 0), 'zelmor:test:noCompleteRows', ...
             'column 2 of Z is NaN in every row');

% Names: defaults, given ones (string arrays too), kept by the test.
assert(isequal(ref.names, struct('y', 'y', 'X', {{'x1', 'x2'}}, 'Z', {{'z1', 'z2', 'z3'}}, ...
                                 'W', {{'w1', 'w2'}})));
names = struct('y', 'wage', 'Z', {{'a', 'b', 'c'}});
named = kavrel_fit(y, X, Z, W, ok{:}, 'Names', names);
assert(strcmp(named.names.y, 'wage') && isequal(named.names.Z, {'a', 'b', 'c'}) && ...
       isequal(named.names.X, {'x1', 'x2'}));
assert(isequal(named.theta, kavrel_fit(y, X, Z, W, ok{:}).theta));
res = zelmor_test(y, X, Z, W, 'Fit', named, 'Bootstrap', 0);
assert(isequal(res.names, named.names));
end

function expect_error(f, id, fragment)
try
    f();
catch err
    assert(strcmp(err.identifier, id), 'expected %s, got %s: %s', id, err.identifier, err.message);
    assert(isempty(fragment) || ~isempty(strfind(err.message, fragment)), 'message: %s', err.message);
    return;
end
error('test:noError', 'expected the error %s, but the call succeeded', id);
end
