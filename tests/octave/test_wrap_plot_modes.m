function test_wrap_plot_modes()
% kavrel_plot in every mode (grid and full range, bootstrap and plug-in
% bands, residuals, q = 1, 2, 4, 6) in the current graphics toolkit: the
% key covers no panel, its tick labels or title; the key's swatches have
% the bands' own colours; every band is a patch with finite vertices over
% the whole grid; the rug lies inside the box; titles sit above the boxes;
% the PDF has one page of the figure's size and, like the PNG, ink in every
% panel.
[restoreDir, y, X, Z, W] = wrap_setup(160, 4);
stem = tempname();
cleanup = onCleanup(@() delete_matching([stem '*']));
fast = {'Knots', 2, 'Grid', 15, 'BandReplicates', 39};

fit2 = kavrel_fit(y, X, Z, W, fast{:});
plug2 = kavrel_fit(y, X, Z, W, fast{:}, 'Bands', 'plugin');
[y1, X1, Z1, W1, t1] = wrap_testdata(120, 2, 'one');
fit1 = kavrel_fit(y1, X1, Z1, W1, fast{:});
fit4 = many_links(4, fast);
fit6 = many_links(6, fast);

% {fit, options, file to write ('' for none)}
cases = {
    fit1,  {},                                         '.pdf'
    fit1,  {'Range', 'full', 'Residuals', true, 'Truth', t1.link{1}}, '.png'
    fit2,  {},                                         '.png'
    fit2,  {'Range', 'full'},                          ''
    fit2,  {'Residuals', true, 'Spline', true},        ''
    plug2, {},                                         '.pdf'
    plug2, {'Range', 'full', 'Residuals', true},       ''
    fit4,  {},                                         '.pdf'
    fit4,  {'Range', 'full'},                          '.eps'
    fit6,  {},                                         '.png'
    fit6,  {'Residuals', true},                        '.svg'
    };
% The first figure starts Octave's toolkit; gnuplot's notice about itself is
% silenced inside kavrel_plot, and the warning state is as it was after.
before = warning('query', 'Octave:gnuplot-graphics');
lastwarn('');
close(kavrel_plot(fit2, 'Visible', 'off'));
[~, id] = lastwarn();
assert(~strcmp(id, 'Octave:gnuplot-graphics'), 'the gnuplot notice was shown');
assert(isequal(warning('query', 'Octave:gnuplot-graphics'), before));
for i = 1:size(cases, 1)
    [fit, options, ext] = cases{i, :};
    q = size(fit.theta, 2);
    file = '';
    if ~isempty(ext)
        file = sprintf('%s_%d%s', stem, i, ext);
        options = [options, {'File', file, 'Resolution', 50}]; %#ok<AGROW>
    end
    fig = kavrel_plot(fit, options{:}, 'Visible', 'off');
    what = sprintf('case %d (q = %d)', i, q);
    axs = flipud(findobj(fig, 'type', 'axes', 'tag', 'kavrel_plot_panel'));
    key = findobj(fig, 'type', 'axes', 'tag', 'kavrel_plot_key');
    assert(numel(axs) == q && numel(key) == 1, what);
    assert(isempty(findobj(fig, 'type', 'surface')), '%s: a surface', what);
    full = any(strcmp(options(1:2:end), 'Range'));
    boot = ~full && strcmp(fit.bands.method, 'bootstrap');
    boxes = zeros(q, 4);
    for k = 1:q
        ax = axs(k);
        boxes(k, :) = outer_extent(ax);
        check_bands(ax, fit, k, full, boot, what);
        check_rug(ax, fit, k, what);
        % The title sits above the box.
        t = get(ax, 'title');
        set(t, 'Units', 'data');
        at = get(t, 'Position');
        ylim = get(ax, 'YLim');
        assert(at(2) >= ylim(2), '%s: title of panel %d inside its box', what, k);
    end
    % Panels (with their tick labels and titles) overlap neither one another
    % nor the key, and stay on the page.
    keyBox = get(key, 'Position');
    assert(all(boxes(:, 1) >= 0 & boxes(:, 2) >= 0 & sum(boxes(:, [1 3]), 2) <= 1 & ...
               sum(boxes(:, [2 4]), 2) <= 1), '%s: a panel off the page', what);
    for k = 1:q
        assert(~overlaps(boxes(k, :), keyBox), '%s: the key covers panel %d', what, k);
        for j = k + 1:q
            assert(~overlaps(boxes(k, :), boxes(j, :)), '%s: panels %d and %d overlap', what, k, j);
        end
    end
    check_key(key, axs(1), what);
    if ~isempty(file)
        check_file(file, fig, axs, what);
    end
    close(fig);
end
end

function fit = many_links(q, fast)
% q links of one two-column Z, W = [1, 1 + s]: quasi-random data.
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
fit = kavrel_fit(y, X, Z, W, fast{:}, 'Start', ones(2, q));
end

function check_bands(ax, fit, k, full, boot, what)
% Band patches: finite vertices spanning the grid (or, over the full range,
% the points where the estimate is defined); the bootstrap's bands hold
% the estimate.
if boot
    tags = {'kavrel_plot_simultaneous', 'kavrel_plot_pointwise', 'kavrel_plot_plugin'};
else
    tags = {'kavrel_plot_band'};
end
assert(numel(findobj(ax, 'type', 'patch')) >= numel(tags), '%s: band patches', what);
line = findobj(ax, 'type', 'line', 'tag', 'kavrel_plot_estimate');
u = get(line, 'XData');
g = get(line, 'YData');
defined = isfinite(g);
if full
    span = [min(u(defined)), max(u(defined))];
else
    span = [min(fit.grid(:, k)), max(fit.grid(:, k))];
    assert(all(defined), '%s: estimate of link %d not finite on the grid', what, k);
end
for t = tags
    h = findobj(ax, 'type', 'patch', 'tag', t{1});
    assert(~isempty(h), '%s: no %s in panel %d', what, t{1}, k);
    xs = [];
    for j = 1:numel(h)
        v = get(h(j), 'Vertices');
        assert(all(isfinite(v(:))), '%s: %s has a non-finite vertex', what, t{1});
        xs = [xs; v(:, 1)]; %#ok<AGROW>
    end
    assert(min(xs) <= span(1) && max(xs) >= span(2), '%s: %s short of the grid', what, t{1});
end
if boot
    b = findobj(ax, 'type', 'patch', 'tag', 'kavrel_plot_simultaneous');
    yd = get(b, 'YData');
    m = numel(fit.grid(:, k));
    assert(all(yd(1:m) <= g(:) + 1e-12) && all(flipud(yd(m + 1:end)) >= g(:) - 1e-12));
end
end

function check_rug(ax, fit, k, what)
% The rug has a tick at every observation, all inside the box.
rug = findobj(ax, 'type', 'line', 'tag', 'kavrel_plot_rug');
x = get(rug, 'XData');
x = x(isfinite(x));
xlim = get(ax, 'XLim');
assert(numel(x) == 2 * numel(fit.index(:, k)), '%s: rug of link %d', what, k);
assert(min(x) > xlim(1) && max(x) < xlim(2), '%s: rug of link %d leaves the box', what, k);
end

function check_key(key, ax, what)
% One swatch per kind drawn, the bands' in their patches' own colours.
swatches = findobj(key, '-regexp', 'tag', '_swatch$');
labels = findobj(key, 'type', 'text');
assert(numel(swatches) == numel(labels) && numel(labels) >= 2, '%s: key entries', what);
for s = swatches(:)'
    tag = get(s, 'tag');
    drawn = findobj(ax, 'tag', tag(1:end - numel('_swatch')));
    assert(~isempty(drawn), '%s: a swatch for %s, which is not drawn', what, tag);
    if strcmp(get(s, 'type'), 'patch')
        assert(isequal(get(s, 'FaceColor'), get(drawn(1), 'FaceColor')) && ...
               isequal(get(s, 'EdgeColor'), get(drawn(1), 'EdgeColor')), '%s: colour of %s', what, tag);
    else
        assert(isequal(get(s, 'Color'), get(drawn(1), 'Color')), '%s: colour of %s', what, tag);
    end
end
% Every label on the page.
for t = labels(:)'
    set(t, 'Units', 'normalized');
    e = get(t, 'Extent');
    assert(e(1) >= 0 && e(1) + e(3) <= 1, '%s: key label off the page', what);
end
end

function check_file(file, fig, axs, what)
% The file opens with every panel: a PDF has one page of the figure's paper
% size; its rendering (Ghostscript) and a PNG have ink inside every panel.
[~, ~, ext] = fileparts(file);
paper = get(fig, 'PaperSize');
if strcmp(ext, '.pdf')
    fid = fopen(file, 'r');
    text = fread(fid, Inf, 'uint8=>char')';
    fclose(fid);
    text(double(text) > 126) = ' ';
    box = regexp(text, '/MediaBox\s*\[\s*([-\d.\s]+)\]', 'tokens');
    assert(~isempty(box), '%s: no page size in the PDF', what);
    corners = sscanf(box{1}{1}, '%f');
    assert(max(abs(corners(3:4)' - corners(1:2)' - 72 * paper)) < 2, '%s: PDF page size', what);
    pages = [file '_page'];
    [status, out] = system(sprintf(['gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=png16m -r40 ' ...
                                    '-sOutputFile=%s%%d.png %s'], pages, file));
    assert(status == 0, '%s: Ghostscript cannot read the PDF: %s', what, out);
    assert(exist([pages '1.png'], 'file') && ~exist([pages '2.png'], 'file'), '%s: PDF pages', what);
    image = imread([pages '1.png']);
elseif strcmp(ext, '.eps')
    % The page is the bounding box; Ghostscript renders it.
    pages = [file '_page'];
    [status, out] = system(sprintf(['gs -q -dSAFER -dNOPAUSE -dBATCH -dEPSCrop -sDEVICE=png16m ' ...
                                    '-r40 -sOutputFile=%s%%d.png %s'], pages, file));
    assert(status == 0, '%s: Ghostscript cannot read the EPS: %s', what, out);
    image = imread([pages '1.png']);
elseif strcmp(ext, '.svg')
    % Every panel's title is in the file, with lines and fills enough for
    % all panels (gnuplot writes paths, qt polylines and polygons).
    text = fileread(file);
    shapes = numel(strfind(text, '<path')) + numel(strfind(text, '<polyline')) + ...
             numel(strfind(text, '<polygon'));
    assert(shapes > 5 * numel(axs), '%s: %d shapes in the SVG', what, shapes);
    for k = 1:numel(axs)
        title = get(get(axs(k), 'title'), 'string');
        assert(~isempty(strfind(text, title)), '%s: panel %d missing from the SVG', what, k);
    end
    return;
else
    image = imread(file);
end
assert(abs(size(image, 2) / size(image, 1) - paper(1) / paper(2)) < 0.03, '%s: image shape', what);
for k = 1:numel(axs)
    p = get(axs(k), 'Position');
    % The inner 80% of the box, in pixel rows from the top.
    cols = round(size(image, 2) * (p(1) + [0.1 0.9] * p(3)));
    rows = round(size(image, 1) * (1 - p(2) - [0.9 0.1] * p(4)));
    part = image(max(1, rows(1)):rows(2), max(1, cols(1)):cols(2), :);
    ink = mean(reshape(min(part, [], 3) < 200, [], 1));
    assert(ink > 0.01, '%s: panel %d blank in %s (%.4f ink)', what, k, ext, ink);
end
end

function box = outer_extent(ax)
% The panel's box grown by its tick labels, axis labels and title.
p = get(ax, 'Position');
inset = get(ax, 'TightInset');
box = [p(1) - inset(1), p(2) - inset(2), p(3) + inset(1) + inset(3), p(4) + inset(2) + inset(4)];
end

function yes = overlaps(a, b)
yes = a(1) < b(1) + b(3) && b(1) < a(1) + a(3) && a(2) < b(2) + b(4) && b(2) < a(2) + a(4);
end

function delete_matching(pattern)
found = dir(pattern);
for i = 1:numel(found)
    delete(fullfile(fileparts(pattern), found(i).name));
end
end
