function test_wrap_knot_choice()
% zelmor_test's KnotChoice: replicates that choose their knot count among the
% fit's candidates, against the plug-in call it makes, the fixed choice and
% thread counts; the plug-in's ReplicateKnots refusals.
[restoreDir, y, X, Z, W, truth, n, data, p, q, d] = wrap_setup(200, 31);
fit = kavrel_fit(y, X, Z, W, 'Standardise', false, 'Knots', 1:3);
[sdata, ~, yScale] = wrap_scaled(fit, y, X, Z, W);
y2 = yScale * yScale;
B = 9;
% {Statistic, Residuals, Search, Null}
cases = {
    'spline', 'alternative-leverage', false, 'linear'
    'kernel', 'null',                 false, 'linear'
    'kernel', 'null',                 true,  'zero'
    'spline', 'null',                 true,  'constant'
    };
for i = 1:size(cases, 1)
    opts = {'Fit', fit, 'Statistic', cases{i, 1}, 'Residuals', cases{i, 2}, 'Search', cases{i, 3}, ...
            'Null', cases{i, 4}, 'Bootstrap', B, 'Display', 'off'};
    res = zelmor_test(y, X, Z, W, opts{:}, 'KnotChoice', 'repeat');
    fixed = zelmor_test(y, X, Z, W, opts{:});
    assert(strcmp(res.knotChoice, 'repeat') && strcmp(fixed.knotChoice, 'fixed'), 'case %d', i);
    % The observed statistic is the fit's own choice either way.
    assert(res.RSS0 == fixed.RSS0 && res.RSS1 == fixed.RSS1 && res.K == fit.K, 'case %d', i);
    assert(~isequal(res.boot, fixed.boot), 'case %d: the knot choice changed no replicate', i);
    assert(all(res.boot(:, 1) >= res.boot(:, 2) * (1 - 1e-12) | strcmp(cases{i, 1}, 'kernel')));
    assert(res.pvalue >= 1 / (B + 1) && res.pvalue <= 1, 'case %d', i);
    % The plug-in call it makes: the fit's candidates and ReplicateKnots.
    c = res.call;
    assert(isequal(c{2}, fit.options.Knots) && c{5} == fit.K && c{end}.ReplicateKnots == 1);
    [sums, boot] = zelmor(res.data, c{:});
    assert(isequal(sums * y2, [res.RSS0; res.RSS1]) && isequal(boot * y2, res.boot), 'case %d', i);
    assert(isequal(res.data, sdata));
    % One thread and several, one run and two shares: the same bits.
    one = zelmor_test(y, X, Z, W, opts{:}, 'KnotChoice', 'repeat', 'Threads', 1);
    four = zelmor_test(y, X, Z, W, opts{:}, 'KnotChoice', 'repeat', 'Threads', 4);
    assert(isequal(one.boot, res.boot) && isequal(four.boot, res.boot), 'case %d', i);
    a = zelmor_test(y, X, Z, W, opts{:}, 'KnotChoice', 'repeat', 'Replicates', [1 4]);
    b = zelmor_test(y, X, Z, W, opts{:}, 'KnotChoice', 'repeat', 'Replicates', [5 B]);
    joined = zelmor_test_combine({b, a});
    assert(isequal(joined.boot, res.boot) && joined.pvalue == res.pvalue, 'case %d', i);
end
% A fit of one knot count chose nothing: the replicates keep it.
single = kavrel_fit(y, X, Z, W, 'Standardise', false, 'Knots', 2);
a = zelmor_test(y, X, Z, W, 'Fit', single, 'KnotChoice', 'repeat', 'Bootstrap', 5, 'Display', 'off');
b = zelmor_test(y, X, Z, W, 'Fit', single, 'Bootstrap', 5, 'Display', 'off');
assert(isequal(a.boot, b.boot) && isequal(a.call, b.call) && strcmp(a.knotChoice, 'fixed'));
% A new fit made by the test: its own choice, names in any case.
made = zelmor_test(y, X, Z, W, 'Knots', 1:3, 'Standardise', false, 'KnotChoice', 'REPEAT', ...
                   'Bootstrap', 3, 'Display', 'off');
quick = zelmor_test(y, X, Z, W, 'Fit', fit, 'Bootstrap', 0);
assert(made.K == fit.K && made.RSS1 == quick.RSS1 && strcmp(made.knotChoice, 'repeat'));
% Bad values.
for v = {'sometimes', 1, []}
    id = call_error(@() zelmor_test(y, X, Z, W, 'Fit', fit, 'KnotChoice', v{1}, 'Bootstrap', 0), {});
    assert(strcmp(id, 'zelmor:test:badKnotChoice'), id);
end
edited = setfield(fit, 'options', setfield(fit.options, 'Knots', [3 1]));
id = call_error(@() zelmor_test(y, X, Z, W, 'Fit', edited, 'KnotChoice', 'repeat', 'Bootstrap', 0), {});
assert(strcmp(id, 'zelmor:test:badFit'), id);
% The plug-in's field: 0 or 1; with it every candidate must be a knot count,
% without it only the last.
call = {sdata, fit.options.Start, [-1 3], [p 0 0 d q 1], 4, 2, fit.h, repmat((0.2:0.1:2.5)', 1, q), ...
        [24 2 2 2], 0, 0, 2, 2, 1e-6, 50, 2, []};
for v = {2, 0.5, -1}
    id = call_error(@() zelmor(call{:}, struct('ReplicateKnots', v{1})), {});
    assert(strcmp(id, 'zelmor:badOption'), id);
end
id = call_error(@() zelmor(call{:}, struct('ReplicateKnots', 1)), {});
assert(strcmp(id, 'zelmor:badKnotList'), id);
[~, boot] = zelmor(call{:}, struct('ReplicateKnots', 0));
assert(isequal(size(boot), [2 2]));
% Without the bootstrap the option changes nothing.
call{13} = 0;
assert(isequal(zelmor(call{:}, struct('ReplicateKnots', 1)), zelmor(call{:}, struct())));
end
