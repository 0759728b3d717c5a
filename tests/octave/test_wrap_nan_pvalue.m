function test_wrap_nan_pvalue()
% No p-value from a NaN: a statistic T that is NaN gives p NaN with the
% warning zelmor:test:nanStatistic; a NaN replicate statistic counts as at
% least T (the conservative choice), is counted in res.nanReplicates and
% said in the summary, in zelmor_test and in zelmor_test_combine alike.
[restoreDir, y, X, Z, W, truth, n] = wrap_setup(200, 7);
fit = kavrel_fit(y, X, Z, W, 'Knots', 2, 'Start', truth.theta, 'MaxIterations', 200);
draws = 2 * (mod((1:n)' * sqrt([2 3 5 7 11 13]), 1) > 0.5) - 1;
draws(:, 3) = 1e300;     % overflows the replicate's sums: T*_3 is NaN
opts = {'Fit', fit, 'Draws', draws, 'Display', 'off'};
[res, id] = with_warning(@() zelmor_test(y, X, Z, W, opts{:}));
assert(strcmp(id, 'zelmor:test:nanReplicates'), 'warning %s', id);
B = size(draws, 2);
assert(isnan(res.bootstat(3)) && sum(isnan(res.bootstat)) == 1 && res.nanReplicates == 1);
finite = res.bootstat(~isnan(res.bootstat));
assert(res.pvalue == (1 + sum(finite >= res.statistic) + 1) / (B + 1));
assert(res.pvalue >= 1 / (B + 1) && res.pvalue <= 1);
text = kavrel_summary(res);
assert(~isempty(strfind(text, '1 replicate statistic is NaN, counted as at least T')), text);

% The same replicates in two shares join to the same p-value and count.
a = with_warning(@() zelmor_test(y, X, Z, W, opts{:}, 'Replicates', [1 2]));
b = with_warning(@() zelmor_test(y, X, Z, W, opts{:}, 'Replicates', [3 B]));
assert(isnan(a.pvalue) && b.nanReplicates == 1);
[joined, id] = with_warning(@() zelmor_test_combine({b, a}));
assert(strcmp(id, 'zelmor:test:nanReplicates'));
assert(joined.pvalue == res.pvalue && joined.nanReplicates == 1 && isequaln(joined.boot, res.boot));

% A statistic that is NaN: y all zero (RSS0 = RSS1 = 0). p NaN, the
% warning, the summary says so. (A fit whose recorded yScale is 0 gave one
% too; such a fit is now refused by name.)
zero = zeros(n, 1);
cases = {
    'y all zero',   @() zelmor_test(zero, X, Z, W, 'Knots', 2, 'Start', truth.theta, ...
                                    'Bootstrap', 9, 'Seed', 1, 'Display', 'off')
    };
for c = 1:size(cases, 1)
    state = warning('off', 'kavrel:fit:singularScores');
    [r, id] = with_warning(cases{c, 2});
    warning(state);
    assert(isnan(r.statistic) && isnan(r.pvalue), '%s: p %g', cases{c, 1}, r.pvalue);
    assert(strcmp(id, 'zelmor:test:nanStatistic'), '%s: warning %s', cases{c, 1}, id);
    text = kavrel_summary(r);
    assert(~isempty(strfind(text, 'no p-value: the statistic is NaN')), '%s: %s', cases{c, 1}, text);
end
try
    zelmor_test(y, X, Z, W, 'Fit', setfield(fit, 'yScale', 0), 'Bootstrap', 9, 'Display', 'off');
    error('test:noError', 'a fit with yScale 0 was accepted');
catch err
    assert(strcmp(err.identifier, 'zelmor:test:badFit') && ~isempty(strfind(err.message, 'yScale')), ...
           err.message);
end
fprintf('test_wrap_nan_pvalue: passed\n');
end

function [value, id] = with_warning(f)
% f's result and the identifier of the last of its warnings about the
% p-value ('' for none); the warnings' text is not shown.
lastwarn('', '');
state = warning();
warning('off', 'all');
warning('on', 'zelmor:test:nanReplicates');
warning('on', 'zelmor:test:nanStatistic');
evalc('value = f();');
warning(state);
[~, id] = lastwarn();
end
