function text = kavrel_summary(result)
%KAVREL_SUMMARY  Printed summary of a KAVREL_FIT or ZELMOR_TEST result.
%   KAVREL_SUMMARY(FIT) prints, for a KAVREL_FIT result, the observations
%   used (and the rows left out for missing values), the table of linear
%   coefficients beta_k(j) (covariate j in link k: estimate, standard
%   error, z = estimate/se and the two-sided normal p-value
%   2*(1 - Phi(|z|))), the index directions theta_k(l) with their standard
%   errors (in the units of Z and, for a fit on standardised Z, in
%   standard-deviation units), a note when other optima of the start
%   search come within a small BIC margin, the knot count, the bandwidths,
%   sigma2, R-squared (one minus the residual sum of squares of the spline
%   fit, whose fitted values are fit.fitted, over the total sum of squares
%   about the mean), the convergence of the final spline fit with its
%   verdict: converged (the step fell below Tolerance), NOT converged
%   (stopped at the iteration limit MaxIterations) or no further
%   improvement possible at tolerance (no damped step lowers the residual
%   sum of squares: a minimum to rounding, usable as it stands), and per
%   link its approximate significance, that it is zero and that it is
%   linear: the F approximation of zelmor's spline statistic at the fitted
%   directions (one least-squares fit each). It is a screen, not a test:
%   it ignores that the directions were fitted to the same data and is
%   liberal (under a true null it rejected at 5% in 32-68% of samples for
%   'zero', 6-15% for 'linear'; validation/README.md). The calibrated
%   bootstrap p-value of the same hypotheses comes from zelmor_test with
%   'Null' 'zero' or 'linear'. Covariates and links are labelled by the
%   fit's Names (option 'Names' of KAVREL_FIT; default x1.., z1.., w1..).
%
%   KAVREL_SUMMARY(RES) prints, for a ZELMOR_TEST result, the hypothesis,
%   the statistic T = (RSS0 - RSS1)/RSS1 with both sums, the bootstrap
%   p-value (1 + #{T*_b >= T})/(B + 1), B, the scheme and the seed.
%
%   TEXT = KAVREL_SUMMARY(...) returns the same lines as one char row
%   (lines separated by newline characters) and prints nothing.
%
%   Printing a result without a semicolon shows every field of the
%   struct, in MATLAB and in Octave alike: a shorter display would need a
%   class, which this package avoids; use KAVREL_SUMMARY instead.
%
%   Errors: kavrel:summary:badResult for anything else, and for a result
%   whose fields are not what kavrel_fit or zelmor_test gives them (the
%   message names the first field that is wrong).
%
%   Example:
%     n = 300; s = mod((1:n)' * sqrt([2 3 5 7 11]), 1);
%     Z = 2 * s(:, 1:2) - 1; X = s(:, 3) - 0.5; W = ones(n, 1);
%     y = X + sin(pi * Z * [1; 1] / sqrt(2)) + 0.1 * (s(:, 5) - 0.5);
%     fit = kavrel_fit(y, X, Z, W, 'Knots', 1:3);
%     kavrel_summary(fit);
%
%   See also KAVREL_FIT, ZELMOR_TEST, KAVREL_PREDICT.

if nargin >= 1
    result = plain_result(result);
end
if nargin < 1 || ~isstruct(result) || ~isscalar(result)
    error('kavrel:summary:badResult', 'The input must be a result of kavrel_fit or zelmor_test.');
end
fitFields = {'theta', 'beta', 'se_beta', 'se_theta', 'K', 'h', 'sigma2', 'fitted', 'residuals', 'n'};
testFields = {'RSS0', 'RSS1', 'statistic', 'pvalue', 'B', 'tested', 'null', 'scheme', 'fit'};
if all(isfield(result, testFields))
    check_test_result('kavrel:summary', result);
    lines = test_lines(result);
elseif all(isfield(result, fitFields))
    check_fit_result('kavrel:summary', result, [fitFields, {'grid'}], 'The input', 'badResult');
    lines = fit_lines(result);
else
    % Name what is missing from the kind of result it comes closest to.
    lackFit = setdiff(fitFields, fieldnames(result));
    lackTest = setdiff(testFields, fieldnames(result));
    if numel(lackFit) <= numel(lackTest)
        kind = 'kavrel_fit';
        lack = lackFit;
    else
        kind = 'zelmor_test';
        lack = lackTest;
    end
    error('kavrel:summary:badResult', ...
          'The input must be a result of kavrel_fit or zelmor_test; as a %s result it lacks %s.', ...
          kind, strjoin(lack, ', '));
end
out = sprintf('%s\n', lines{:});
if nargout > 0
    text = out;
else
    fprintf('%s', out);
end
end

function lines = fit_lines(fit)
[p, q] = size(fit.theta);
d = size(fit.beta, 1);
names = names_of(fit, d, p, q);
if d > 0
    part = 'X''beta_k + g_k(Z''theta_k)';
else
    part = 'g_k(Z''theta_k)';
end
lines = {sprintf('Partially linear varying-coefficient single-index model, %d link%s:', q, plural(q)), ...
         sprintf('  %s = sum_k W_k * (%s) + e, k = 1..%d', names.y, part, q)};
lines{end + 1} = ['  ' used_line(fit)];
lines{end + 1} = sprintf('  link k multiplies column k of W: %s', link_list(names.W));
lines{end + 1} = '';
if d > 0
    lines{end + 1} = 'Linear coefficients beta_k(j), covariate j in link k:';
    lines{end + 1} = sprintf('  %-20s %11s %11s %9s %10s', '', 'estimate', 'std.err', 'z', 'Pr(>|z|)');
    for k = 1:q
        for j = 1:d
            est = fit.beta(j, k);
            se = fit.se_beta(j, k);
            z = est / se;
            label = sprintf('beta_%d(%d) %s', k, j, names.X{j});
            lines{end + 1} = sprintf('  %-20s %11.5g %11.4g %9.3f %10s', label, est, se, z, ...
                                     pvalue_text(erfc(abs(z) / sqrt(2)))); %#ok<AGROW>
        end
    end
    lines{end + 1} = '';
end
sd = isfield(fit, 'thetaSD') && isfield(fit, 'se_thetaSD') && isequal(size(fit.thetaSD), [p q]);
lines{end + 1} = 'Index directions theta_k(l), covariate l in the index of link k (unit length):';
if sd
    lines{end + 1} = sprintf('  %-20s %11s %11s   %11s %11s', '', 'estimate', 'std.err', ...
                             'SD units', 'std.err');
else
    lines{end + 1} = sprintf('  %-20s %11s %11s', '', 'estimate', 'std.err');
end
for k = 1:q
    for l = 1:p
        label = sprintf('theta_%d(%d) %s', k, l, names.Z{l});
        row = sprintf('  %-20s %11.5g %11.4g', label, fit.theta(l, k), fit.se_theta(l, k));
        if sd
            row = sprintf('%s   %11.5g %11.4g', row, fit.thetaSD(l, k), fit.se_thetaSD(l, k));
        end
        lines{end + 1} = row; %#ok<AGROW>
    end
end
if sd
    lines{end + 1} = '  (estimate in the units of Z; SD units: each column of Z over its sd)';
end
lines = [lines, near_lines(fit, names)];
lines{end + 1} = '';
m = option_of(fit, 'Order', NaN);
cands = option_of(fit, 'Knots', fit.K);
if numel(cands) > 1
    how = sprintf(' (by BIC among %s)', range_text(cands));
else
    how = '';
end
lines{end + 1} = sprintf('Links: B-splines of order %d with K = %d interior knots%s,', m, fit.K, how);
lines{end + 1} = sprintf('  re-estimated by local-linear kernel smoothing on %d grid points, bandwidths (%s):', ...
                         size(fit.grid, 1), option_of(fit, 'Bandwidth', 'rule'));
for k = 1:q
    lines{end + 1} = sprintf('  h_%d = %.5g  (%s)', k, fit.h(k), names.W{k}); %#ok<AGROW>
end
y = fit.fitted + fit.residuals;
dev = y - sum(y) / numel(y);
tss = sum(dev .* dev);
rss = sum(fit.residuals .* fit.residuals);
lines{end + 1} = sprintf('sigma2 = %.5g (error variance), R-squared = %.4f (of the spline fit)', ...
                         fit.sigma2, 1 - rss / tss);
lines{end + 1} = ['  (R-squared of the spline fit''s fitted values, fit.fitted; ' ...
                  'kavrel_predict gives the kernel fit''s)'];
lines{end + 1} = convergence_line(fit);
lines = [lines, significance_lines(fit, names, q)];
end

function lines = significance_lines(fit, names, q)
% Per-link approximate significance: the spline F test of zelmor at the
% fitted directions, that link k is zero and that it is linear.
lines = {};
if ~all(isfield(fit, {'data', 'call', 'options'})) || exist('zelmor', 'file') ~= 3
    return;
end
try
    table = link_significance(fit);
catch err
    lines = {'', sprintf('Approximate significance of the links: not available (%s)', err.message)};
    return;
end
lines = {'', 'Approximate significance of the links (spline F test at the fitted directions):', ...
         sprintf('  %-20s %10s %9s %10s   %10s %9s %10s', '', 'F zero', 'df', 'p zero', ...
                 'F linear', 'df', 'p linear')};
for k = 1:q
    z = table{k, 1};
    l = table{k, 2};
    lines{end + 1} = sprintf('  %-20s %10.4g %9s %10s   %10.4g %9s %10s', ...
                             sprintf('g_%d (%s)', k, names.W{k}), z(1), df_text(z), ...
                             pvalue_text(z(4)), l(1), df_text(l), pvalue_text(l(4))); %#ok<AGROW>
end
lines{end + 1} = '  (p = 1 - F_{df1,df2}(F) of the spline fits at the fitted directions.';
lines{end + 1} = '   A screen, not a test: it ignores that the directions were fitted to the';
lines{end + 1} = '   same data, and under a true null it rejected at 5% in 32-68% of samples';
lines{end + 1} = '   for ''zero'' and 6-15% for ''linear'' (validation/README.md). For a';
lines{end + 1} = ['   calibrated p-value: zelmor_test(y, X, Z, W, ''Fit'', fit, ''Null'', ' ...
                  '''zero'')'];
lines{end + 1} = '   or ''linear'', for the last link; reorder the columns of W for another)';
end

function s = df_text(v)
s = sprintf('%d,%d', v(2), v(3));
end

function lines = near_lines(fit, names)
% A note on the search's other optima whose BIC is close to the chosen one.
lines = {};
if ~(isfield(fit, 'screen') && isstruct(fit.screen) && isfield(fit.screen, 'near') && ...
     ~isempty(fit.screen.near))
    return;
end
near = fit.screen.near;
lines{end + 1} = sprintf(['  Note: %d other optimum%s of the start search come%s within %.2g of ' ...
                          'the chosen BIC with other directions:'], numel(near), ...
                         pick(numel(near) == 1, '', 's'), pick(numel(near) == 1, 's', ''), 0.02);
for i = 1:min(numel(near), 3)
    v = near(i).direction;
    parts = cell(1, size(v, 2));
    for k = 1:size(v, 2)
        parts{k} = sprintf('theta_%d = [%s]', k, strjoin(arrayfun(@(x) sprintf('%.3g', x), v(:, k)', ...
                                                               'UniformOutput', false), ' '));
    end
    lines{end + 1} = sprintf('    BIC %+.3g from the chosen: %s', near(i).gap, strjoin(parts, ', ')); %#ok<AGROW>
end
lines{end + 1} = '    (compare them with ''Start''; more starts: ''Starts'', 3)';
end

function lines = test_lines(res)
fit = res.fit;
[p, q] = size(fit.theta);
d = size(fit.beta, 1);
names = names_of(res, d, p, q);
first = q - res.tested + 1;
links = first:q;
if numel(links) == 1
    which_ = sprintf('link %d (%s) is', first, names.W{first});
    g = sprintf('g_%d', first);
    scope = '';
else
    which_ = sprintf('links %d..%d (%s) are', first, q, strjoin(names.W(links), ', '));
    g = 'g_k';
    scope = sprintf(' for k = %d..%d', first, q);
end
switch res.null
    case 'zero'
        form = sprintf('%s(u) = 0%s', g, scope);
        what = 'zero';
    case 'constant'
        form = sprintf('%s(u) = a%s', g, scope);
        what = 'constant';
    otherwise
        form = sprintf('%s(u) = a + b*u%s', g, scope);
        what = 'linear in the index';
end
lines = {sprintf('Test that %s %s: H0 %s', which_, what, form), ...
         '  against unrestricted links (the kavrel_fit alternative)'};
if isfield(res, 'n')
    lines{end + 1} = ['  ' used_line(res)];
end
lines{end + 1} = sprintf('  RSS0 = %.6g (null), RSS1 = %.6g (alternative), K = %d, h = [%s]', ...
                         res.RSS0, res.RSS1, res.K, strjoin(arrayfun(@(v) sprintf('%.4g', v), res.h, ...
                         'UniformOutput', false), ', '));
lines{end + 1} = sprintf('  statistic T = (RSS0 - RSS1)/RSS1 = %.6g', res.statistic);
if res.B > 0
    if isfield(res, 'seed') && ~isempty(res.seed)
        seeding = sprintf('seed %d', res.seed);
    else
        seeding = 'plug-in seeding';
    end
    lines{end + 1} = sprintf('  p-value = (1 + #{T*_b >= T})/(B + 1) = %.4g with B = %d replicates (%s, %s)', ...
                             res.pvalue, res.B, scheme_text(res.scheme), seeding);
    if isnan(res.statistic)
        lines{end + 1} = '  no p-value: the statistic is NaN (see the warning zelmor:test:nanStatistic)';
    end
    if isfield(res, 'nanReplicates') && res.nanReplicates > 0
        lines{end + 1} = sprintf(['  %d replicate statistic%s NaN, counted as at least T ' ...
                                  '(the p-value is conservative)'], res.nanReplicates, ...
                                 pick(res.nanReplicates == 1, ' is', 's are'));
    end
else
    lines{end + 1} = '  no bootstrap replicates (B = 0): no p-value';
end
end

function names = names_of(result, d, p, q)
if isfield(result, 'names') && isstruct(result.names)
    names = result.names;
else
    names = check_names('kavrel:summary', [], d, p, q);
end
end

function s = used_line(result)
s = sprintf('n = %d observations used', result.n);
if isfield(result, 'omitted') && result.omitted > 0
    s = sprintf('%s (%d row%s with missing values left out)', s, result.omitted, plural(result.omitted));
end
end

function s = link_list(names)
parts = cell(1, numel(names));
for k = 1:numel(names)
    parts{k} = sprintf('%d = %s', k, names{k});
end
s = strjoin(parts, ', ');
end

function s = convergence_line(fit)
s = 'Convergence: not recorded by this fit';
if isfield(fit, 'screen') && isstruct(fit.screen) && all(isfield(fit.screen, {'iterations', 'termination'}))
    it = fit.screen.iterations;
    steps = sprintf('%d Gauss-Newton iteration%s', it, plural(it));
    switch fit.screen.termination
        case 'tolerance'
            s = sprintf('converged after %s (the step fell below Tolerance = %g)', steps, ...
                        option_of(fit, 'Tolerance', NaN));
        case 'iterationLimit'
            s = sprintf(['NOT converged: stopped at the iteration limit after %s ' ...
                         '(MaxIterations = %d); raise MaxIterations'], steps, ...
                        option_of(fit, 'MaxIterations', it));
        case 'rejected'
            s = sprintf(['no further improvement possible at tolerance after %s (no damped ' ...
                         'step lowers the residual sum of squares: a minimum to rounding)'], steps);
        otherwise
            s = sprintf('stopped (%s) after %s', fit.screen.termination, steps);
    end
    s = ['Convergence: ' s];
end
end

function v = option_of(fit, name, fallback)
v = fallback;
if isfield(fit, 'options') && isfield(fit.options, name)
    v = fit.options.(name);
end
end

function s = range_text(v)
if numel(v) > 2 && all(diff(v) == 1)
    s = sprintf('%d..%d', v(1), v(end));
else
    s = strjoin(arrayfun(@(x) sprintf('%d', x), v, 'UniformOutput', false), ', ');
end
end

function s = pvalue_text(pv)
if isnan(pv)
    s = 'NaN';
elseif pv < 1e-4
    s = '<1e-04';
else
    s = sprintf('%.4f', pv);
end
end

function s = scheme_text(scheme)
switch scheme
    case 'mammen'
        s = 'wild bootstrap, two-point multipliers';
    case 'normal'
        s = 'wild bootstrap, normal multipliers';
    otherwise
        s = 'residual resampling';
end
end

function s = plural(count)
s = '';
if count ~= 1
    s = 's';
end
end

%!test
%! n = 300; s = mod((1:n)' * sqrt([2 3 5 7 11]), 1);
%! Z = 2 * s(:, 1:2) - 1; X = s(:, 3) - 0.5; W = ones(n, 1);
%! y = X + sin(pi * Z * [1; 1] / sqrt(2)) + 0.1 * (s(:, 5) - 0.5);
%! fit = kavrel_fit(y, X, Z, W, 'Knots', 1:3, 'Names', struct('X', {{'price'}}));
%! text = kavrel_summary(fit);
%! assert(~isempty(strfind(text, 'beta_1(1) price')));
%! assert(~isempty(strfind(text, sprintf('n = %d observations used', n))));
%!error <kavrel_fit or zelmor_test> kavrel_summary(struct('a', 1))
