function test_wrap_display()
% Fits and test results print a compact view (at most 25 lines, q = 2 and
% q = 6), read and assign like the structs they hold, refuse an index that
% would hand on only the first of several values, and survive save/load in
% every format with every function that takes them giving the same answers.
[restoreDir, y, X, Z, W] = wrap_setup(400, 8);
stem = tempname();
cleanup = onCleanup(@() delete_matching([stem '*']));

fit = kavrel_fit(y, X, Z, W, 'Knots', 1:3);
res = zelmor_test(y, X, Z, W, 'Fit', fit, 'Null', 'linear', 'Bootstrap', 19, 'Seed', 1, ...
                  'Display', 'off');
assert(isa(fit, 'kavrel_result') && isa(res, 'kavrel_result') && isa(res.fit, 'kavrel_result'));

% --- The compact views: {result, name, what each must say}. ----------------
six = many_links(6);
views = {
    fit, 'fit', {'n = 400', 'sigma2 = ', 'link 2 (W: w2)', 'K = ', 'h = ', 'beta:  x1 ', 'theta: z1 '}
    six, 'six', {'q = 6', 'link 6 (W: w6)', 'theta: z1 '}
    res, 'res', {'link 2 linear', 'RSS0 = ', 'p = 0.05 from B = 19', 'fit of the alternative'}
    };
for v = 1:size(views, 1)
    eval([views{v, 2} ' = views{v, 1};']);
    text = evalc(views{v, 2});
    lines = strsplit(text, sprintf('\n'));
    assert(numel(lines) - 1 <= 25, '%s prints %d lines', views{v, 2}, numel(lines) - 1);
    assert(strncmp(text, [views{v, 2} ' ='], numel(views{v, 2}) + 2), text);
    for w = views{v, 3}
        assert(~isempty(strfind(text, w{1})), '%s: no ''%s'' in\n%s', views{v, 2}, w{1}, text);
    end
end
% The coefficients shown are the fit's, with their standard errors.
text = evalc('disp(fit)');
plain = struct(fit);
assert(~isempty(strfind(text, sprintf('x1 %.4g (%.2g)', plain.beta(1, 1), plain.se_beta(1, 1)))));
assert(~isempty(strfind(text, sprintf('z3 %.4g (%.2g)', plain.theta(3, 2), plain.se_theta(3, 2)))));

% --- Reads and assigns like its struct. ------------------------------------
assert(isstruct(plain) && isequal(fieldnames(fit), fieldnames(plain)));
assert(isequal(fit.theta, plain.theta) && isequal(fit.bands.sd, plain.bands.sd));
assert(isequal(fit.call{2}, plain.call{2}) && isequal(fit.names.W, plain.names.W));
assert(isequal(fit.('sigma2'), plain.sigma2) && isequal(getfield(fit, 'K'), plain.K));
assert(isfield(fit, 'theta') && isequal(isfield(fit, {'theta', 'nope'}), [true false]));
f = fit;
f.note = 'mine';
f.bands.sd(1) = -1;
assert(isa(f, 'kavrel_result') && strcmp(f.note, 'mine') && f.bands.sd(1) == -1);
assert(~isfield(rmfield(f, 'note'), 'note') && isequal(fit.bands.sd, plain.bands.sd));
seven = setfield(fit, 'K', 7);
assert(isa(seven, 'kavrel_result') && seven.K == 7);
% Several values at once would reach the caller as one: refused by name.
try
    c = {fit.call{:}}; %#ok<NASGU>
    error('test:noError', 'fit.call{:} gave no error');
catch err
    assert(strcmp(err.identifier, 'kavrel:result:severalValues'), err.identifier);
end
c = fit.call;
out = cell(1, 3);
[out{:}] = kavrel(fit.data, c{:});
assert(isequal(out{3}, plain.g ./ repmat(plain.yScale ./ plain.wScale, size(plain.g, 1), 1)) || ...
       max(max(abs(out{3} .* repmat(plain.yScale ./ plain.wScale, size(plain.g, 1), 1) - plain.g))) < 1e-12);

% --- Save and load, then every function taking them. -------------------------
pred = kavrel_predict(fit, X(1:5, :), Z(1:5, :), W(1:5, :));
summaryFit = kavrel_summary(fit);
summaryTest = kavrel_summary(res);
for format = {'-binary', '-text', '-v7', '-v6'}
    file = [stem '.mat'];
    saved = fit; %#ok<NASGU>
    savedRes = res; %#ok<NASGU>
    save(format{1}, file, 'saved', 'savedRes');
    clear saved savedRes;
    back = load(file);
    assert(isa(back.saved, 'kavrel_result') && isequaln(struct(back.saved), plain), format{1});
    assert(isequaln(struct(back.savedRes), struct(res)), format{1});
    again = kavrel_predict(back.saved, X(1:5, :), Z(1:5, :), W(1:5, :));
    assert(isequaln(again, pred), format{1});
    assert(strcmp(kavrel_summary(back.saved), summaryFit), format{1});
    assert(strcmp(kavrel_summary(back.savedRes), summaryTest), format{1});
    retest = zelmor_test(y, X, Z, W, 'Fit', back.saved, 'Null', 'linear', 'Bootstrap', 19, ...
                         'Seed', 1, 'Display', 'off');
    assert(isequaln(struct(retest), struct(res)), format{1});
    fig = kavrel_plot(back.saved, 'Visible', 'off');
    assert(numel(findobj(fig, 'type', 'axes', 'tag', 'kavrel_plot_panel')) == 2);
    close(fig);
end
% A test split in shares saved as files joins to the whole.
parts = cell(1, 2);
ranges = [1 9; 10 19];
for j = 1:2
    r = zelmor_test(y, X, Z, W, 'Fit', fit, 'Null', 'linear', 'Bootstrap', 19, 'Seed', 1, ...
                    'Replicates', ranges(j, :), 'Display', 'off'); %#ok<NASGU>
    parts{j} = sprintf('%s_part%d.mat', stem, j);
    save(parts{j}, 'r');
end
joined = zelmor_test_combine(parts);
assert(isa(joined, 'kavrel_result') && joined.pvalue == res.pvalue && isequal(joined.boot, res.boot));
end

function fit = many_links(q)
n = 60 * q;
s = mod((1:n)' * sqrt([2 3 5 7 11 13 17 19]), 1);
Z = 2 * s(:, 1:2) - 1;
X = s(:, 3) - 0.5;
W = [ones(n, 1), 1 + s(:, 4:8)];
W = W(:, 1:q);
y = X + 0.2 * (s(:, 8) - 0.5);
for k = 1:q
    y = y + W(:, k) .* sin(pi * Z * [1; k / 3] / 1.5);
end
fit = kavrel_fit(y, X, Z, W, 'Knots', 1, 'Start', ones(2, q), 'Grid', 10, 'BandReplicates', 19);
end

function delete_matching(pattern)
found = dir(pattern);
for i = 1:numel(found)
    delete(fullfile(fileparts(pattern), found(i).name));
end
end
