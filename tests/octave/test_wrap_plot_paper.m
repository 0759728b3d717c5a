function test_wrap_plot_paper()
% kavrel_plot for print: file format from the extension (checked by the
% file's signature bytes), the panel layout for q = 1..6, names, the full
% index range from the plug-in, partial residuals, errors by identifier.
[restoreDir, y, X, Z, W, truth] = wrap_setup(150, 4);
warning('off', 'Octave:gnuplot-graphics');
names = struct('W', {{'base', 'union'}});
fit = kavrel_fit(y, X, Z, W, 'Standardise', false, 'Start', truth.theta, 'Knots', 2, 'Grid', 20, 'Names', names);
stem = tempname();
cleanup = onCleanup(@() delete_matching([stem '*']));

% --- Formats: {extension, leading bytes of the file}. -----------------------
formats = {
    '.png', [137 80 78 71 13 10 26 10]
    '.PDF', double('%PDF-')
    '.svg', double('<?xml')
    '.eps', double('%!PS-Adobe')
    };
for i = 1:size(formats, 1)
    file = [stem formats{i, 1}];
    fig = kavrel_plot(fit, 'File', file, 'Visible', 'off', 'Resolution', 60);
    close(fig);
    magic = formats{i, 2};
    fid = fopen(file, 'r');
    head = fread(fid, numel(magic), 'uint8')';
    fclose(fid);
    assert(isequal(head, magic), 'format %s', formats{i, 1});
end
% An unknown or missing extension is refused before anything is drawn.
before = numel(get(0, 'children'));
for bad = {'links.jpg', 'links', 'links.png.txt'}
    expect_error(@() kavrel_plot(fit, 'File', [stem bad{1}], 'Visible', 'off'), 'kavrel:plot:badFormat');
    assert(~exist([stem bad{1}], 'file'));
end
assert(numel(get(0, 'children')) == before);

% --- Layout: {q, rows, cols}; panels fill the cells row by row above the
% figure's one key; names label the panels. -------------------------------
layouts = {1, 1, 1; 2, 1, 2; 3, 1, 3; 4, 2, 2; 5, 2, 3; 6, 2, 3};
n = 240;
s = mod((1:n)' * sqrt([2 3 5 7 11 13 17 19]), 1);
for c = 1:size(layouts, 1)
    [q, rows, cols] = layouts{c, :};
    Zq = 2 * s(:, 1:2) - 1;
    Xq = s(:, 3) - 0.5;
    Wq = [ones(n, 1), 1 + s(:, 4:8)];
    Wq = Wq(:, 1:q);
    yq = Xq + 0.05 * (s(:, 8) - 0.5);
    for k = 1:q
        yq = yq + Wq(:, k) .* sin(pi * Zq * [1; k / 3] / 1.5);
    end
    fq = kavrel_fit(yq, Xq, Zq, Wq, 'Standardise', false, 'Knots', 1, 'Start', ones(2, q), 'Grid', 8);
    fig = kavrel_plot(fq, 'Visible', 'off');
    axs = panels(fig);
    assert(numel(axs) == q, 'q = %d', q);
    box = zeros(q, 4);
    for k = 1:q
        box(k, :) = get(axs(k), 'Position');
    end
    key = findobj(fig, 'type', 'axes', 'tag', 'kavrel_plot_key');
    assert(numel(key) == 1 && isempty(findobj(fig, 'type', 'axes', 'tag', 'legend')));
    keyBox = get(key, 'Position');
    for k = 1:q
        r = ceil(k / cols);
        col = k - (r - 1) * cols;
        % Same row, same bottom; same column, same left; row 1 on top.
        assert(box(k, 2) == box(1 + (r - 1) * cols, 2) && box(k, 1) == box(col, 1), 'q = %d panel %d', q, k);
        assert(r == 1 || box(k, 2) < box(k - cols, 2));
        assert(col == 1 || box(k, 1) > box(k - 1, 1));
        assert(box(k, 2) > keyBox(2) + keyBox(4));
        assert(strcmp(get(get(axs(k), 'title'), 'string'), sprintf('link %d (W: w%d)', k, k)));
        % The horizontal axis spans the data's whole index range with a 2% margin.
        span = [min(fq.index(:, k)), max(fq.index(:, k))];
        assert(max(abs(get(axs(k), 'XLim') - (span + [-0.02 0.02] * diff(span)))) < 1e-12);
    end
    close(fig);
end

% --- Range 'full': 200 points over each index's range, the plug-in's
% estimates there, the grid's ends marked; names from the fit. -------------
fig = kavrel_plot(fit, 'Range', 'full', 'Visible', 'off');
axs = panels(fig);
U = zeros(200, 2);
for k = 1:2
    U(:, k) = linspace(min(fit.index(:, k)), max(fit.index(:, k)), 200)';
end
args = fit.call;
args{2} = U - repmat(fit.indexShift, 200, 1);   % the index of the centred Z
out = cell(1, 8);
[out{:}] = kavrel(fit.data, args{:});
% fit.data holds y and W at unit scale; the links move back by yScale / wScale.
est = wrap_by_link(out{3}, fit.yScale ./ fit.wScale);
est(est == 0) = NaN;
for k = 1:2
    assert(strcmp(get(get(axs(k), 'title'), 'string'), sprintf('link %d (W: %s)', k, names.W{k})));
    curve = findobj(axs(k), 'type', 'line', 'color', [0 0 1]);
    assert(numel(curve) == 1);
    xd = get(curve, 'XData');
    yd = get(curve, 'YData');
    yd = yd(:);
    assert(isequal(xd(:), U(:, k)));
    assert(isequal(isnan(yd), isnan(est(:, k))) && isequal(yd(~isnan(yd)), est(~isnan(yd), k)));
    marks = findobj(axs(k), 'type', 'line', 'linestyle', ':');
    xd = get(marks, 'XData');
    ends = [min(fit.grid(:, k)), max(fit.grid(:, k))];
    assert(isequal(xd(~isnan(xd)), ends([1 1 2 2])));
end
close(fig);

% --- Partial residuals: g_k(U_ik) + (y_i - yhat_i)/W_ik from the kernel
% links at the data, where |W_ik| >= median(|W_k|)/2. ------------------------
warning('off', 'kavrel:predict:singularDesign');
fig = kavrel_plot(fit, 'Residuals', true, 'Visible', 'off');
axs = panels(fig);
pred = kavrel_predict(fit, X, Z, W);
for k = 1:2
    dots = findobj(axs(k), 'type', 'line', 'marker', '.');
    assert(numel(dots) == 1);
    expected = pred.link(:, k) + (y - pred.fitted) ./ W(:, k);
    keep = isfinite(expected) & abs(W(:, k)) >= median(abs(W(:, k))) / 2;
    assert(any(abs(W(:, k)) < median(abs(W(:, k))) / 2) == (k == 2));   % rows of link 2 dropped
    xd = get(dots, 'XData');
    yd = get(dots, 'YData');
    assert(isequal(xd(:), fit.index(keep, k)));
    assert(max(abs(yd(:) - expected(keep))) < 1e-12);
end
close(fig);

% --- Errors. ----------------------------------------------------------------
cases = {
    'badRange',      {'Range', 'wide'}
    'badResiduals',  {'Residuals', 'yes'}
    'badNames',      {'Names', struct('W', {{'a'}})}
    'badResolution', {'Resolution', 0}
    'badResolution', {'Resolution', 72.5}
    'badSpline',     {'Spline', 'yes'}
    'badFit',        {'Range', 'full', 'Truth', []}
    };
for i = 1:size(cases, 1)
    f = fit;
    if i == size(cases, 1)
        f = rmfield(fit, 'data');
    end
    expect_error(@() kavrel_plot(f, cases{i, 2}{:}, 'Visible', 'off'), ['kavrel:plot:' cases{i, 1}]);
end
% A wrong type is named in the message.
try
    kavrel_plot(fit, 'Spline', 'yes', 'Visible', 'off');
catch err
    assert(~isempty(strfind(err.message, 'got a char ''yes''')), err.message);
end
close all;
end

function kept = panels(fig)
% The panels' axes in the order they were created (the key is an axes too).
kept = flipud(findobj(fig, 'type', 'axes', 'tag', 'kavrel_plot_panel'));
end

function delete_matching(pattern)
found = dir(pattern);
for i = 1:numel(found)
    delete(fullfile(fileparts(pattern), found(i).name));
end
end

function expect_error(f, id)
try
    f();
catch err
    assert(strcmp(err.identifier, id), 'expected %s, got %s: %s', id, err.identifier, err.message);
    return;
end
error('test:noError', 'expected the error %s, but the call succeeded', id);
end
