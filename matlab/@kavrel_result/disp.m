function disp(r)
%DISP  A compact view of a fit or a test result: a line or three per link.
%   kavrel_summary gives the full tables; disp(struct(R)) every field.
if ~isscalar(r)
    fprintf('  %dx%d array of kavrel results\n', size(r, 1), size(r, 2));
    return;
end
s = r.fields;
if isfield(s, 'RSS0') && isfield(s, 'RSS1')
    show_test(s);
elseif all(isfield(s, {'theta', 'beta', 'K', 'h', 'sigma2'}))
    show_fit(s);
else
    fprintf('  kavrel result with fields %s\n', strjoin(fieldnames(s)', ', '));
end
end

function show_fit(s)
[p, q] = size(s.theta);
d = size(s.beta, 1);
names = fit_names(s, d, p, q);
fprintf('  kavrel_fit: %s, %s, %s\n', knot_text(s), bandwidth_text(s), band_text(s));
fprintf('  n = %s%s, p = %d, d = %d, q = %d; sigma2 = %.5g\n', count_text(s, 'n'), ...
        omitted_text(s), p, d, q, s.sigma2);
for k = 1:q
    fprintf('  link %d (W: %s): K = %d, h = %.4g\n', k, names.W{k}, s.K, s.h(k));
    if d > 0
        fprintf('    beta:  %s\n', estimates(s.beta(:, k), field_column(s, 'se_beta', k, d), names.X));
    end
    fprintf('    theta: %s\n', estimates(s.theta(:, k), field_column(s, 'se_theta', k, p), names.Z));
end
fprintf('  (standard errors in brackets; kavrel_summary(fit) for the tables)\n');
end

function show_test(s)
% The test is of the last 'tested' links.
what = 'links';
if isfield(s, 'tested') && isfield(s, 'fit')
    f = s.fit;
    if ~isstruct(f)
        f = struct(f);
    end
    q = size(f.theta, 2);
    links = q - s.tested + 1:q;
    what = sprintf('link %s', strjoin(arrayfun(@num2str, links, 'UniformOutput', false), ', '));
    if numel(links) > 1
        what = ['links' what(5:end)];
    end
end
null = '';
if isfield(s, 'null')
    null = char(s.null);
end
fprintf('  zelmor_test: is %s %s?  n = %s%s\n', what, null, count_text(s, 'n'), omitted_text(s));
fprintf('  RSS0 = %.6g, RSS1 = %.6g, T = (RSS0 - RSS1)/RSS1 = %.5g\n', s.RSS0, s.RSS1, ...
        field_or(s, 'statistic', NaN));
B = field_or(s, 'B', 0);
if B > 0
    scheme = '';
    if isfield(s, 'scheme')
        scheme = [char(s.scheme) ' '];
    end
    fprintf('  p = %.4g from B = %d %sbootstrap replicates\n', field_or(s, 'pvalue', NaN), B, scheme);
else
    fprintf('  no bootstrap (B = 0): no p-value\n');
end
if isfield(s, 'pvalueF') && ~isempty(s.pvalueF) && any(isfinite(s.pvalueF(:)))
    fprintf('  F = %.5g, p(F approximation) = %.4g\n', field_or(s, 'F', NaN), s.pvalueF(1));
end
if isfield(s, 'fit') && (isstruct(s.fit) || isa(s.fit, 'kavrel_result'))
    f = s.fit;
    if ~isstruct(f)
        f = struct(f);
    end
    if all(isfield(f, {'K', 'h', 'sigma2'}))
        fprintf('  fit of the alternative: K = %d, h = [%s], sigma2 = %.5g\n', f.K, ...
                strtrim(sprintf('%.4g ', f.h)), f.sigma2);
    end
end
fprintf('  (kavrel_summary(res) for the full account)\n');
end

function t = estimates(v, se, labels)
% 'name value (se)' for each entry, side by side.
parts = cell(1, numel(v));
for j = 1:numel(v)
    parts{j} = sprintf('%s %.4g (%.2g)', labels{j}, v(j), se(j));
end
t = strjoin(parts, '   ');
end

function v = field_column(s, name, k, rows)
v = nan(rows, 1);
if isfield(s, name) && size(s.(name), 2) >= k && size(s.(name), 1) == rows
    v = s.(name)(:, k);
end
end

function names = fit_names(s, d, p, q)
names = struct('X', {default_names('x', d)}, 'Z', {default_names('z', p)}, ...
               'W', {default_names('w', q)});
if isfield(s, 'names') && isstruct(s.names)
    for f = {'X', 'Z', 'W'}
        if isfield(s.names, f{1}) && iscell(s.names.(f{1})) && ...
                numel(s.names.(f{1})) == numel(names.(f{1}))
            names.(f{1}) = s.names.(f{1});
        end
    end
end
end

function c = default_names(stem, count)
c = arrayfun(@(j) sprintf('%s%d', stem, j), 1:count, 'UniformOutput', false);
end

function t = knot_text(s)
t = sprintf('%d knots', s.K);
if isfield(s, 'options') && isfield(s.options, 'Knots') && numel(s.options.Knots) > 1
    t = sprintf('knots by BIC among %s', range_text(s.options.Knots));
end
end

function t = range_text(v)
if numel(v) > 2 && all(diff(v) == 1)
    t = sprintf('%d:%d', v(1), v(end));
else
    t = ['[' strtrim(sprintf('%d ', v)) ']'];
end
end

function t = bandwidth_text(s)
t = 'bandwidths';
if isfield(s, 'options') && isfield(s.options, 'Bandwidth')
    t = sprintf('bandwidths by %s', char(s.options.Bandwidth));
end
end

function t = band_text(s)
t = 'plug-in bands';
if isfield(s, 'bands') && isstruct(s.bands) && isfield(s.bands, 'method') && ...
        strcmp(s.bands.method, 'bootstrap')
    t = sprintf('bootstrap bands (B = %d)', field_or(s.bands, 'replicates', 0));
end
if isfield(s, 'bandShare') && isstruct(s.bandShare) && isfield(s.bandShare, 'range') && ...
        isfield(s.bandShare, 'replicates')
    % A share of a band run: no band until kavrel_fit_combine joins the shares.
    t = sprintf('band replicates %d-%d of %d (a share: kavrel_fit_combine)', ...
                s.bandShare.range(1), s.bandShare.range(2), s.bandShare.replicates);
end
end

function t = count_text(s, name)
t = '?';
if isfield(s, name)
    t = sprintf('%d', s.(name));
end
end

function t = omitted_text(s)
t = '';
if isfield(s, 'omitted') && s.omitted > 0
    t = sprintf(' (%d rows with NaN left out)', s.omitted);
end
end

function v = field_or(s, name, default)
v = default;
if isfield(s, name) && ~isempty(s.(name))
    v = s.(name);
end
end
