function test_wrap_test()
% zelmor_test against direct plug-in calls and a hand count of its p-value.
[restoreDir, y, X, Z, W, truth, n, data, p, q, d] = wrap_setup(200, 21);
fitOpts = {'Start', truth.theta, 'Knots', 2, 'Standardise', false};
fit = kavrel_fit(y, X, Z, W, 'Standardise', false, fitOpts{:});
R = repmat((0.2:0.1:2.5)', 1, q);
% The plug-in sees y and W at unit scale; its sums move back by yScale^2.
[sdata, ~, yScale] = wrap_scaled(fit, y, X, Z, W);
y2 = yScale * yScale;
direct = @(null, B, scheme, varargin) zelmor(sdata, fit.options.Start, 2, [p 0 0 d q 1], 4, 2, ...
    fit.h, R, [24 2 2 2], 0, 0, null, B, 1e-6, 50, scheme, varargin{:});

% Null types and schemes by name, against the plug-in's numbers; the
% statistic and the p-value counted by hand from the replicate sums.
cases = {
    'zero',     'mammen',   0, 2
    'constant', 'normal',   1, 1
    'linear',   'residual', 2, 0
    };
B = 19;
for i = 1:size(cases, 1)
    res = zelmor_test(y, X, Z, W, 'Standardise', false, fitOpts{:}, 'Null', cases{i, 1}, 'Scheme', cases{i, 2}, 'Bootstrap', B);
    [sums, boot] = direct(cases{i, 3}, B, cases{i, 4});
    sums = sums * y2;
    boot = boot * y2;
    assert(res.RSS0 == sums(1) && res.RSS1 == sums(2) && isequal(res.boot, boot), 'case %d', i);
    stat = (sums(1) - sums(2)) / sums(2);
    stats = (boot(:, 1) - boot(:, 2)) ./ boot(:, 2);
    assert(res.statistic == stat && isequal(res.bootstat, stats));
    assert(res.pvalue == (1 + sum(stats >= stat)) / (B + 1));
    assert(strcmp(res.null, cases{i, 1}) && strcmp(res.scheme, cases{i, 2}) && res.B == B);
    assert(res.K == fit.K && isequal(res.h, fit.h) && res.tested == 1);
end
% g_2 = u + u^2 is far from zero: no replicate reaches the statistic.
res = zelmor_test(y, X, Z, W, 'Fit', fit, 'Null', 'zero', 'Bootstrap', B);
assert(res.pvalue == 1 / (B + 1) && res.statistic > 1);
% The default null is 'linear' with the two-point wild bootstrap; the
% default fit (data-driven start, BIC knots) is that of kavrel_fit.
res = zelmor_test(y, X, Z, W, 'Standardise', false, 'Bootstrap', 9);
fit0 = kavrel_fit(y, X, Z, W, 'Standardise', false);
assert(strcmp(res.null, 'linear') && strcmp(res.scheme, 'mammen'));
assert(isequal(res.fit.theta, fit0.theta) && res.K == fit0.K && isequal(res.h, fit0.h));

% Tested links: both links constant under the null.
res = zelmor_test(y, X, Z, W, 'Fit', fit, 'Tested', 2, 'Null', 'constant', 'Bootstrap', 0);
sums = zelmor(sdata, fit.options.Start, 2, [p 0 0 d q 2], 4, 2, fit.h, R, [24 2 2 2], 0, 0, 1) * y2;
assert(res.RSS0 == sums(1) && res.RSS1 == sums(2) && res.tested == 2);

% No bootstrap: the sums alone, no p-value.
res = zelmor_test(y, X, Z, W, 'Fit', fit, 'Bootstrap', 0);
sums = direct(2, 0, 2) * y2;
assert(res.RSS0 == sums(1) && res.RSS1 == sums(2) && isnan(res.pvalue));
assert(isequal(size(res.boot), [0 2]) && isempty(res.bootstat));

% Supplied draws: row numbers 1..n for resampling (the plug-in counts from
% 0), multipliers for the wild schemes; B follows the draws.
rows = 1 + mod((0:n - 1)' * [7 11 13] + 5, n);
res = zelmor_test(y, X, Z, W, 'Fit', fit, 'Scheme', 'residual', 'Draws', rows);
[sums, boot] = direct(2, 3, 0, rows - 1);
sums = sums * y2;
boot = boot * y2;
assert(res.B == 3 && isequal(res.boot, boot) && res.RSS0 == sums(1));
mult = 1 - 2 * mod(rows, 2);
res = zelmor_test(y, X, Z, W, 'Fit', fit, 'Scheme', 'normal', 'Draws', mult, 'Bootstrap', 3);
[~, boot] = direct(2, 3, 1, mult);
boot = boot * y2;
assert(isequal(res.boot, boot));
% Identical multipliers give identical replicates.
res = zelmor_test(y, X, Z, W, 'Fit', fit, 'Draws', ones(n, 2));
assert(isequal(res.boot(1, :), res.boot(2, :)));

% A given fit and the same options give the same test, and the call
% recorded in the result repeats it.
res1 = zelmor_test(y, X, Z, W, 'Standardise', false, fitOpts{:}, 'Bootstrap', 5);
res2 = zelmor_test(y, X, Z, W, 'Fit', fit, 'Bootstrap', 5);
assert(isequal(res1.boot, res2.boot) && res1.RSS0 == res2.RSS0 && res1.pvalue == res2.pvalue);
assert(isequal(res2.data, sdata));
callArgs = res2.call;  % the plug-in inputs of the final call
[sums, boot] = zelmor(res2.data, callArgs{:});
assert(isequal(boot * y2, res2.boot) && sums(2) * y2 == res2.RSS1);
end
