function test_wrap_plot()
% kavrel_plot draws one panel per link (band, estimate, rug, optional
% overlays) and writes a PNG without a display.
[restoreDir, y, X, Z, W, truth] = wrap_setup(150, 4);
warning('off', 'Octave:gnuplot-graphics');

fit = kavrel_fit(y, X, Z, W, 'Start', truth.theta, 'Knots', 2, 'Grid', 20);
file = [tempname() '.png'];
cleanup = onCleanup(@() delete_if(file));

% {options, lines per panel besides the rug}
cases = {
    {},                                       1
    {'Truth', truth.link},                    2
    {'Truth', {[], truth.link{2}}, 'Spline', true}, [2 3]
    };
for i = 1:size(cases, 1)
    fig = kavrel_plot(fit, cases{i, 1}{:}, 'Visible', 'off');
    assert(ishghandle(fig) && strcmp(get(fig, 'type'), 'figure'));
    assert(numel(panels(fig)) == 2, 'case %d: %d panels', i, numel(panels(fig)));
    expected = cases{i, 2} .* [1 1];
    for k = 1:2
        ax = subplot_axes(fig, k);
        % Bootstrap bands: simultaneous and pointwise filled, plug-in outlined.
        assert(numel(findobj(ax, 'type', 'patch')) == 3);
        assert(isempty(findobj(ax, 'type', 'surface')));
        lines = findobj(ax, 'type', 'line');
        assert(numel(lines) == expected(k) + 1, 'case %d link %d', i, k);
        % The estimate is drawn on the grid, the band spans lower..upper.
        xs = get(lines, 'XData');
        if ~iscell(xs)
            xs = {xs};
        end
        assert(any(cellfun(@(x) isequal(x(:), fit.grid(:, k)), xs)));
        band = findobj(ax, 'type', 'patch', 'tag', 'kavrel_plot_plugin');
        assert(isequal(sort(get(band, 'YData')), sort([fit.lower(:, k); fit.upper(:, k)])));
    end
    close(fig);
end
% The truth overlay for a single-link fit may be one handle; a PNG is written.
[y1, X1, Z1, W1, t1] = wrap_testdata(120, 2, 'one');
fit1 = kavrel_fit(y1, X1, Z1, W1, 'Knots', 2);
fig = kavrel_plot(fit1, 'Truth', t1.link{1}, 'File', file, 'Visible', 'off');
assert(numel(panels(fig)) == 1);
info = dir(file);
assert(numel(info) == 1 && info.bytes > 1000);
fid = fopen(file, 'r');
magic = fread(fid, 8, 'uint8')';
fclose(fid);
assert(isequal(magic, [137 80 78 71 13 10 26 10]));
% Drawing into a given figure reuses it.
fig2 = kavrel_plot(fit1, 'Figure', fig, 'Visible', 'off');
assert(fig2 == fig);
close(fig);
end

function ax = subplot_axes(fig, k)
kept = panels(fig);
ax = kept(k);
end

function kept = panels(fig)
% The axes of the panels in the order they were created (findobj lists the
% newest first); the figure's key is an axes too.
kept = flipud(findobj(fig, 'type', 'axes', 'tag', 'kavrel_plot_panel'));
end

function delete_if(file)
if exist(file, 'file')
    delete(file);
end
end
