function test_wrap_summary()
% kavrel_summary: the printed lines carry the fit's and the test's numbers.
[restoreDir, y, X, Z, W, truth, n] = wrap_setup(160, 8);
y(3) = NaN;
names = struct('y', 'wage', 'X', {{'age', 'tenure'}}, 'W', {{'base', 'union'}});
fit = kavrel_fit(y, X, Z, W, 'Start', truth.theta, 'Knots', 1:3, 'Grid', 12, 'Names', names);
text = kavrel_summary(fit);
lines = strsplit(text, sprintf('\n'));
assert(strcmp(text, evalc('kavrel_summary(fit)')));

assert(has_line(lines, sprintf('n = %d observations used (1 row with missing values left out)', n - 1)));
assert(has_line(lines, 'link k multiplies column k of W: 1 = base, 2 = union'));
% Coefficient rows: label, estimate, se, z and the two-sided p-value.
for k = 1:2
    for j = 1:2
        row = find_line(lines, sprintf('beta_%d(%d) %s ', k, j, names.X{j}));
        v = sscanf(row(numel(sprintf('beta_%d(%d) %s ', k, j, names.X{j})) + 3:end), '%f');
        est = fit.beta(j, k);
        se = fit.se_beta(j, k);
        assert(abs(v(1) - est) <= 5e-5 * abs(est) && abs(v(2) - se) <= 5e-4 * se);
        assert(abs(v(3) - est / se) <= 5e-4);
        pv = erfc(abs(est / se) / sqrt(2));
        assert(numel(v) == 4 && abs(v(4) - pv) <= 5e-5 || numel(v) == 3 && pv < 1e-4);
    end
end
for k = 1:2
    for l = 1:3
        row = find_line(lines, sprintf('theta_%d(%d) z%d ', k, l, l));
        v = sscanf(row(numel(sprintf('theta_%d(%d) z%d ', k, l, l)) + 3:end), '%f');
        % In the units of Z, then in standard-deviation units.
        assert(numel(v) == 4 && abs(v(1) - fit.theta(l, k)) <= 5e-5 * abs(fit.theta(l, k)));
        assert(abs(v(2) - fit.se_theta(l, k)) <= 5e-4 * fit.se_theta(l, k));
        assert(abs(v(3) - fit.thetaSD(l, k)) <= 5e-5 * abs(fit.thetaSD(l, k)));
        assert(abs(v(4) - fit.se_thetaSD(l, k)) <= 5e-4 * fit.se_thetaSD(l, k));
    end
end
assert(has_line(lines, sprintf('Links: B-splines of order 4 with K = %d interior knots (by BIC among 1..3),', fit.K)));
row = find_line(lines, 'h_2 = ');
assert(abs(sscanf(row(8:end), '%f') - fit.h(2)) <= 5e-5 * fit.h(2) && ~isempty(strfind(row, '(union)')));
row = find_line(lines, 'sigma2 = ');
v = sscanf(row, 'sigma2 = %f (error variance), R-squared = %f');
r = fit.residuals;
yy = y(fit.rows);
r2 = 1 - (r' * r) / sum((yy - mean(yy)) .^ 2);
assert(abs(v(1) - fit.sigma2) <= 5e-5 * fit.sigma2 && abs(v(2) - r2) <= 5e-5);
% The convergence line for each way a fit ends: {options, termination, text}.
% %s is the count of iterations, in the singular or the plural.
ends = {
    {'Knots', 1},                      'tolerance',      'converged after %s (the step fell below Tolerance = 1e-06)'
    {'Knots', 2, 'Tolerance', 1e-3},   'tolerance',      'converged after %s (the step fell below Tolerance = 0.001)'
    {'Knots', 2, 'MaxIterations', 1},  'iterationLimit', 'NOT converged: stopped at the iteration limit after %s (MaxIterations = 1); raise MaxIterations'
    {'Knots', 2, 'Tolerance', 1e-9, 'MaxIterations', 400}, 'rejected', ['no further improvement possible at tolerance after %s ' ...
                                                                        '(no damped step lowers the residual sum of squares: a minimum to rounding)']
    };
state = warning('off', 'kavrel:fit:notConverged');
for c = 1:size(ends, 1)
    f = kavrel_fit(y, X, Z, W, 'Start', truth.theta, 'Grid', 12, ends{c, 1}{:});
    assert(strcmp(f.screen.termination, ends{c, 2}), 'case %d: %s', c, f.screen.termination);
    it = f.screen.iterations;
    if it == 1
        steps = '1 Gauss-Newton iteration';
    else
        steps = sprintf('%d Gauss-Newton iterations', it);
    end
    assert(has_line(strsplit(kavrel_summary(f), sprintf('\n')), ...
                    ['Convergence: ' sprintf(ends{c, 3}, steps)]), 'case %d', c);
end
warning(state);
% Without linear covariates there is no coefficient table.
fit0 = kavrel_fit(y, [], Z, W, 'Start', truth.theta, 'Knots', 2, 'Grid', 12);
text0 = kavrel_summary(fit0);
assert(isempty(strfind(text0, 'beta_')) && ~isempty(strfind(text0, 'theta_2(3) z3')));
assert(isempty(strfind(text0, 'by BIC')) && ~isempty(strfind(text0, '(1 row with missing values left out)')));

% Test results: {options, hypothesis line}.
cases = {
    {'Null', 'linear', 'Bootstrap', 19, 'Seed', 5}, 'Test that link 2 (union) is linear in the index: H0 g_2(u) = a + b*u'
    {'Null', 'constant', 'Bootstrap', 9},           'Test that link 2 (union) is constant: H0 g_2(u) = a'
    {'Null', 'zero', 'Tested', 2, 'Bootstrap', 0},  'Test that links 1..2 (base, union) are zero: H0 g_k(u) = 0 for k = 1..2'
    };
for c = 1:size(cases, 1)
    res = zelmor_test(y, X, Z, W, 'Fit', fit, cases{c, 1}{:});
    lines = strsplit(kavrel_summary(res), sprintf('\n'));
    assert(has_line(lines, cases{c, 2}), 'case %d', c);
    row = find_line(lines, 'statistic T = (RSS0 - RSS1)/RSS1 = ');
    assert(abs(sscanf(row(36:end), '%f') - res.statistic) <= 5e-6 * abs(res.statistic));
    row = find_line(lines, 'RSS0 = ');
    v = sscanf(row, 'RSS0 = %f (null), RSS1 = %f');
    assert(abs(v(1) - res.RSS0) <= 5e-6 * res.RSS0 && abs(v(2) - res.RSS1) <= 5e-6 * res.RSS1);
    if res.B > 0
        row = find_line(lines, 'p-value = (1 + #{T*_b >= T})/(B + 1) = ');
        v = sscanf(row(40:end), '%f with B = %d');
        assert(abs(v(1) - res.pvalue) <= 5e-4 * res.pvalue && v(2) == res.B);
        assert(~isempty(strfind(row, 'two-point')));
        assert(isempty(res.seed) == isempty(strfind(row, 'seed 5')));
    else
        assert(has_line(lines, 'no bootstrap replicates (B = 0): no p-value'));
    end
    assert(has_line(lines, sprintf('n = %d observations used (1 row with missing values left out)', n - 1)));
end

bad = {[], 3, struct('theta', 1), [fit fit], rmfield(res, 'fit')};
for i = 1:numel(bad)
    try
        kavrel_summary(bad{i});
        error('test:noError', 'case %d succeeded', i);
    catch err
        assert(strcmp(err.identifier, 'kavrel:summary:badResult'), '%s', err.message);
    end
end
end

function ok = has_line(lines, wanted)
ok = any(strcmp(strtrim(lines), wanted));
end

function row = find_line(lines, start)
hit = find(strncmp(strtrim(lines), start, numel(start)));
assert(numel(hit) == 1, 'no single line starting "%s"', start);
row = strtrim(lines{hit});
end
