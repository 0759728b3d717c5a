function test_wrap_statistic()
% zelmor_test's Statistic, Residuals and Search against direct plug-in calls.
[restoreDir, y, X, Z, W, truth, n, data, p, q, d] = wrap_setup(200, 23);
fit = kavrel_fit(y, X, Z, W, 'Standardise', false, 'Knots', 2);
[sdata, ~, yScale] = wrap_scaled(fit, y, X, Z, W);
y2 = yScale * yScale;
R = repmat((0.2:0.1:2.5)', 1, q);
B = 9;
% {Statistic, Residuals, Search, the plug-in's Statistic, Residuals, Leverage}
cases = {
    'spline', 'null',                 false, 1, 0, 0
    'spline', 'alternative',          false, 1, 1, 0
    'kernel', 'alternative',          false, 0, 1, 0
    'kernel', 'null',                 true,  0, 0, 0
    'spline', 'alternative',          true,  1, 1, 0
    'kernel', 'alternative-leverage', false, 0, 1, 1
    'spline', 'null-leverage',        true,  1, 0, 1
    'spline', 'alternative-leverage', false, 1, 1, 1
    };
boots = cell(size(cases, 1), 1);
for i = 1:size(cases, 1)
    res = zelmor_test(y, X, Z, W, 'Fit', fit, 'Statistic', cases{i, 1}, 'Residuals', cases{i, 2}, ...
                      'Search', cases{i, 3}, 'Bootstrap', B, 'Display', 'off');
    opts = struct('Trim', 1, 'Statistic', cases{i, 4}, 'Residuals', cases{i, 5}, ...
                  'StartLevel', 2 * cases{i, 3});
    if cases{i, 6}
        opts.Leverage = 1;
    end
    [sums, boot, dg] = zelmor(sdata, fit.options.Start, 2, [p 0 0 d q 1], 4, 2, fit.h, R, ...
                              [24 2 2 2], 0, 0, 2, B, 1e-6, 50, 2, [], opts);
    assert(res.RSS0 == sums(1) * y2 && res.RSS1 == sums(2) * y2, 'case %d', i);
    assert(isequal(res.boot, boot * y2), 'case %d', i);
    assert(strcmp(res.statisticType, cases{i, 1}) && strcmp(res.residuals, cases{i, 2}));
    assert(res.search == cases{i, 3});
    if cases{i, 4} == 1
        % The F approximation: the same with and without replicates, p in [0, 1].
        assert(isequal([res.F res.df res.pvalueF], dg.FTest) && res.pvalueF >= 0 && res.pvalueF <= 1);
        assert(res.RSS0 >= res.RSS1 && ~res.trimmed && res.leftOut == 0);
        quick = zelmor_test(y, X, Z, W, 'Fit', fit, 'Statistic', cases{i, 1}, 'Bootstrap', 0, ...
                            'Search', cases{i, 3});
        assert(isequal([quick.F quick.df quick.pvalueF], dg.FTest) && isnan(quick.pvalue));
    else
        assert(isnan(res.F) && isnan(res.pvalueF));
    end
    assert(res.pvalue >= 1 / (B + 1) && res.pvalue <= 1);
    boots{i} = res.boot;
end
% The leverage rescales the residuals: other replicates, the same observed sums.
assert(~isequal(boots{8}, boots{2}) && ~isequal(boots{6}, boots{3}));
% One link of three free parameters in the alternative: df = [K + m - 2, n - (d q + (K + m) q) - q (p - 1)].
res = zelmor_test(y, X, Z, W, 'Fit', fit, 'Statistic', 'spline', 'Bootstrap', 0);
assert(isequal(res.df, [fit.K + 4 - 2, n - (d * q + (fit.K + 4) * q) - q * (p - 1)]));
% Search 'auto' (the default) searches for the zero and constant nulls only.
for null = {'zero', 'constant', 'linear'}
    auto = zelmor_test(y, X, Z, W, 'Fit', fit, 'Null', null{1}, 'Bootstrap', 3, 'Display', 'off');
    on = ~strcmp(null{1}, 'linear');
    fixed = zelmor_test(y, X, Z, W, 'Fit', fit, 'Null', null{1}, 'Bootstrap', 3, 'Display', 'off', ...
                        'Search', on);
    assert(auto.search == on && isequal(auto.boot, fixed.boot) && isequal(auto.call, fixed.call));
end
% A fit from one given start searched nothing: Search then changes nothing.
one = kavrel_fit(y, X, Z, W, 'Standardise', false, 'Knots', 2, 'Start', truth.theta);
a = zelmor_test(y, X, Z, W, 'Fit', one, 'Search', true, 'Bootstrap', 5, 'Display', 'off');
b = zelmor_test(y, X, Z, W, 'Fit', one, 'Bootstrap', 5, 'Display', 'off');
assert(isequal(a.boot, b.boot) && ~a.search);
% Bad values.
bad = {
    'Statistic', 'wild',   'zelmor:test:badStatistic'
    'Statistic', 3,        'zelmor:test:badStatistic'
    'Residuals', 'fitted', 'zelmor:test:badResiduals'
    'Search',    2,        'zelmor:test:badSearch'
    'Search',    'yes',    'zelmor:test:badSearch'
    'Search',    [],       'zelmor:test:badSearch'
    };
for i = 1:size(bad, 1)
    id = call_error(@() zelmor_test(y, X, Z, W, 'Fit', fit, bad{i, 1}, bad{i, 2}, 'Bootstrap', 0), {});
    assert(strcmp(id, bad{i, 3}), '%s: %s', bad{i, 1}, id);
end
% Shares of one test combine to the single run; shares with other residuals do not.
opts = {'Fit', fit, 'Statistic', 'spline', 'Residuals', 'alternative', 'Bootstrap', 9, 'Display', 'off'};
full = zelmor_test(y, X, Z, W, opts{:});
a = zelmor_test(y, X, Z, W, opts{:}, 'Replicates', [1 4]);
b = zelmor_test(y, X, Z, W, opts{:}, 'Replicates', [5 9]);
joined = zelmor_test_combine({b, a});
assert(isequal(joined.boot, full.boot) && joined.pvalue == full.pvalue);
other = zelmor_test(y, X, Z, W, opts{1:4}, 'Residuals', 'null', 'Bootstrap', 9, 'Display', 'off', ...
                    'Replicates', [5 9]);
id = call_error(@() zelmor_test_combine({a, other}), {});
assert(strcmp(id, 'zelmor:test:partsMismatch'), id);
% The plug-in's own fields: whole numbers in range, else zelmor:badOption.
call = {sdata, fit.options.Start, 2, [p 0 0 d q 1], 4, 2, fit.h, R, [24 2 2 2], 0, 0, 2, 0.5, ...
        1e-6, 50, 2, []};
for field = {'Statistic', 2; 'Residuals', -1; 'StartLevel', 4; 'StartLevel', 1.5; 'Leverage', 2}'
    id = call_error(@() zelmor(call{:}, struct(field{1}, field{2})), {});
    assert(strcmp(id, 'zelmor:badOption'), '%s: %s', field{1}, id);
end
% A custom start array cannot be repeated by the plug-in's start levels.
starts = cat(3, truth.theta, ones(p, q));
custom = kavrel_fit(y, X, Z, W, 'Standardise', false, 'Knots', 2, 'Starts', starts);
id = call_error(@() zelmor_test(y, X, Z, W, 'Fit', custom, 'Search', true, 'Bootstrap', 0), {});
assert(strcmp(id, 'zelmor:test:badSearch'), id);
end
