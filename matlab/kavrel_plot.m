function fig = kavrel_plot(fit, varargin)
%KAVREL_PLOT  Plot the estimated links of a KAVREL_FIT result.
%   FIG = KAVREL_PLOT(FIT) draws one panel per link: the kernel estimate on
%   its grid (line), the pointwise band [lower, upper] (shaded) and a rug of
%   all the observations' index values along the bottom edge, with the
%   horizontal axis spanning the whole range of the index (and 2% more on
%   each side), and returns the figure handle. With bootstrap bands
%   (kavrel_fit's default 'Bands', 'bootstrap') and 'Range' 'grid', the
%   simultaneous band (light) and the pointwise band (darker) of the
%   bootstrap are filled and the pointwise band of the plug-in variance,
%   [lower, upper], is outlined (dotted). Bands are filled polygons
%   (patches, one per run of grid points where the band is finite), so
%   every toolkit and file format draws them alike. Panels are laid out in
%   one row for q <= 3 links, two by two for q = 4 and in rows of three
%   beyond, each with its title above its box; one key for the whole
%   figure sits below the panels, its swatches drawn in the styles of the
%   objects they name. The panels' axes are tagged 'kavrel_plot_panel',
%   the key's 'kavrel_plot_key', and the objects 'kavrel_plot_<what>'
%   (estimate, simultaneous, pointwise, plugin, band, spline, truth,
%   region, residuals, rug).
%
%   FIG = KAVREL_PLOT(FIT, NAME, VALUE, ...) with options (names in any case):
%     'Truth'      known links to overlay (dashed): a function handle for a
%                  single link, or a cell array with one handle (or []) per
%                  link.
%     'Spline'     true to overlay the spline fit of the links on the grid
%                  (dotted). Default false.
%     'Range'      'grid' (default): the estimate and band on the fit's
%                  evaluation grid (by default the central 90% of each
%                  index); 'full': on 200 points from the smallest to the
%                  largest index value of the data, evaluated by the
%                  plug-in, with the grid's ends (the central region)
%                  marked by dotted vertical lines. Where the local
%                  design is singular (ties, isolated index values) the
%                  estimate is taken at the smallest wider bandwidth with
%                  a regular design (see KAVREL_PREDICT, status
%                  'widened'); points singular even then are left out.
%     'Residuals'  true to add the partial residuals of every link,
%                  g_k(U_ik) + (y_i - yhat_i)/W_ik, g_k and yhat from
%                  KAVREL_PREDICT at the estimation data (grey dots), at
%                  the observations with |W_ik| at least half the median
%                  of |W_k| (dividing by a W_ik near 0 would blow the
%                  residual up). Default false.
%     'Names'      a struct as option 'Names' of KAVREL_FIT, for the panel
%                  titles. Default: the fit's names.
%     'File'       file to write; the format follows the extension: .png
%                  (at 'Resolution' dots per inch), .pdf, .svg or .eps.
%                  The page is 3.6 x 3.1 inches a panel and a strip for
%                  the key below; every panel is on the one page.
%     'Resolution' dots per inch of a PNG file. Default 200.
%     'Visible'    'on' or 'off'. Default 'off' when no display is
%                  available (headless Octave or MATLAB), else 'on'.
%     'Figure'     an existing figure to draw into (it is cleared).
%
%   In Octave's gnuplot toolkit, the notice that the toolkit is discouraged
%   is silenced while the plot is drawn (and the warning state restored).
%
%   Errors carry identifiers kavrel:plot:<reason> (badFit, nanLinks,
%   badTruth, badSpline, badFile, badFormat, badRange, badResiduals,
%   badNames, badResolution, badVisible, badFigure, optionPairs,
%   unknownOption).
%
%   Example:
%     n = 300; s = mod((1:n)' * sqrt([2 3 5 7 11]), 1);
%     Z = 2 * s(:, 1:2) - 1; X = s(:, 3) - 0.5; W = ones(n, 1);
%     y = X + sin(pi * Z * [1; 1] / sqrt(2)) + 0.1 * (s(:, 5) - 0.5);
%     fit = kavrel_fit(y, X, Z, W, 'Knots', 1:3);
%     file = [tempname() '.pdf'];
%     fig = kavrel_plot(fit, 'Truth', @(u) sin(pi * u), 'Range', 'full', ...
%                       'Residuals', true, 'File', file, 'Visible', 'off');
%     close(fig); delete(file);
%
%   See also KAVREL_FIT, KAVREL_PREDICT.

prefix = 'kavrel:plot';
if nargin < 1
    error([prefix ':badFit'], 'The first input must be a result of kavrel_fit; got no input.');
end
fit = check_fit_result(prefix, fit, {'grid', 'g', 'lower', 'upper', 'index', 'spline', 'beta'});
q = size(fit.grid, 2);
% A link without a single estimate has nothing to draw.
for k = 1:q
    if all(isnan(fit.g(:, k)))
        error([prefix ':nanLinks'], ['Link %d has no estimate on the grid (every value of fit.g(:, %d) ' ...
              'is NaN): there is nothing to plot. Check the fit''s data and options.'], k, k);
    end
end
defaults = struct('Truth', [], 'Spline', false, 'File', '', 'Visible', '', 'Figure', [], ...
                  'Range', 'grid', 'Residuals', false, 'Names', [], 'Resolution', 200);
o = parse_options(prefix, defaults, varargin);

truth = o.Truth;
if isa(truth, 'function_handle')
    truth = {truth};
end
if isempty(truth)
    truth = cell(1, q);
end
if ~iscell(truth) || numel(truth) ~= q || ...
        ~all(cellfun(@(f) isempty(f) || isa(f, 'function_handle'), truth))
    error([prefix ':badTruth'], ...
          ['Truth must be a function handle (one link) or a cell array of %d handles ' ...
           '(or []), one per link; got %s.'], q, given_text(o.Truth));
end
if ~(islogical(o.Spline) || isnumeric(o.Spline)) || ~isscalar(o.Spline)
    error([prefix ':badSpline'], 'Spline must be true or false; got %s.', given_text(o.Spline));
end
range = lower(text_of(o.Range));
if ~any(strcmp(range, {'grid', 'full'}))
    error([prefix ':badRange'], ['Range must be ''grid'' (the fit''s grid) or ''full'' ' ...
                                 '(the whole index range); got %s.'], given_text(o.Range));
end
if ~(islogical(o.Residuals) || isnumeric(o.Residuals)) || ~isscalar(o.Residuals)
    error([prefix ':badResiduals'], 'Residuals must be true or false; got %s.', given_text(o.Residuals));
end
if (strcmp(range, 'full') || o.Residuals) && ~all(isfield(fit, {'data', 'call'}))
    error([prefix ':badFit'], 'Range ''full'' and Residuals need a result of kavrel_fit with its data.');
end
if strcmp(range, 'full') || o.Residuals
    check_fit_result(prefix, fit, {'data', 'call', 'index', 'beta', 'options'});
end
[p, ~] = size(fit.theta);
d = size(fit.beta, 1);
if isempty(o.Names) && isfield(fit, 'names')
    names = fit.names;
else
    names = check_names(prefix, o.Names, d, p, q);
end
file = o.File;
if isa(file, 'string') && isscalar(file)
    file = char(file);
end
if ~ischar(file)
    error([prefix ':badFile'], ['File must be a file name (text) ending in .png, .pdf, .svg ' ...
                                'or .eps, or empty; got %s.'], given_text(file));
end
dpi = o.Resolution;
if ~(isnumeric(dpi) && isreal(dpi) && isscalar(dpi) && isfinite(dpi) && dpi == round(dpi) && ...
        dpi >= 10 && dpi <= 2400)
    error([prefix ':badResolution'], ['Resolution must be a whole number of dots per inch ' ...
                                      'from 10 to 2400; got %s.'], given_text(dpi));
end
if ~isempty(file)
    device = plot_device(prefix, file, dpi);
end
visible = text_of(o.Visible);
if isempty(o.Visible)
    if has_display()
        visible = 'on';
    else
        visible = 'off';
    end
end
if ~any(strcmpi(visible, {'on', 'off'}))
    error([prefix ':badVisible'], 'Visible must be ''on'' or ''off''; got %s.', given_text(o.Visible));
end

% The headless toolkit's notice about itself says nothing about this plot.
notice = warning('off', 'Octave:gnuplot-graphics');
restoreNotice = onCleanup(@() warning(notice));
if isempty(o.Figure)
    fig = figure('Visible', lower(visible));
else
    if ~(isscalar(o.Figure) && ishghandle(o.Figure) && strcmp(get(o.Figure, 'type'), 'figure'))
        error([prefix ':badFigure'], 'Figure must be the handle of an open figure; got %s.', ...
              given_text(o.Figure));
    end
    fig = o.Figure;
    clf(fig);
    set(fig, 'Visible', lower(visible));
end

% What each panel draws: the curve and band on the grid, or on the full range.
curve = struct('u', fit.grid, 'g', fit.g, 'lower', fit.lower, 'upper', fit.upper);
if strcmp(range, 'full')
    curve = full_range_curve(fit);
end
if o.Residuals
    resid = partial_residuals(fit);
end
level = band_level(fit);
boot = strcmp(range, 'grid') && has_bootstrap_bands(fit);
styles = plot_styles(level, struct('bootstrap', boot, 'residuals', logical(o.Residuals), ...
                                   'spline', logical(o.Spline), 'truth', ~all(cellfun(@isempty, truth)), ...
                                   'full', strcmp(range, 'full')));
layout = plot_layout(q, key_labels(styles));
set(fig, 'Color', 'w', 'Units', 'inches');
at = get(fig, 'Position');
set(fig, 'Position', [at(1:2), layout.paper], 'PaperUnits', 'inches', 'PaperSize', layout.paper, ...
    'PaperPosition', [0 0 layout.paper]);

for k = 1:q
    ax = axes('Parent', fig, 'Units', 'normalized', 'Position', layout.panels(k, :), 'Tag', ...
              'kavrel_plot_panel', 'Box', 'on', 'Layer', 'top', 'FontSize', 8);
    hold(ax, 'on');
    idx = fit.index(:, k);
    u = curve.u(:, k);
    shown = [curve.g(:, k); curve.lower(:, k); curve.upper(:, k)];
    if o.Residuals
        keep = isfinite(resid(:, k));
        plot(ax, idx(keep), resid(keep, k), '.', 'Color', styles.residuals.colour, 'MarkerSize', 4, ...
             'Tag', 'kavrel_plot_residuals');
        shown = [shown; resid(keep, k)]; %#ok<AGROW>
    end
    if boot
        b = fit.bands;
        band(ax, u, b.simlower(:, k), b.simupper(:, k), styles.simultaneous);
        band(ax, u, b.lower(:, k), b.upper(:, k), styles.pointwise);
        band(ax, u, curve.lower(:, k), curve.upper(:, k), styles.plugin);
        shown = [shown; b.simlower(:, k); b.simupper(:, k)]; %#ok<AGROW>
    else
        band(ax, u, curve.lower(:, k), curve.upper(:, k), styles.band);
    end
    plot(ax, u, curve.g(:, k), 'b-', 'LineWidth', 1.5, 'Tag', styles.estimate.tag);
    if o.Spline
        plot(ax, fit.grid(:, k), fit.spline(:, k), 'k:', 'LineWidth', 1, 'Tag', styles.spline.tag);
        shown = [shown; fit.spline(:, k)]; %#ok<AGROW>
    end
    if ~isempty(truth{k})
        t = truth{k}(u);
        plot(ax, u, t, 'r--', 'LineWidth', 1, 'Tag', styles.truth.tag);
        shown = [shown; t(:)]; %#ok<AGROW>
    end
    [xlim, ylim, rugTop] = panel_limits(idx, shown);
    if strcmp(range, 'full')
        ends = [min(fit.grid(:, k)), max(fit.grid(:, k))];
        plot(ax, [ends(1) ends(1) NaN ends(2) ends(2)], [ylim(1) ylim(2) NaN ylim(1) ylim(2)], ':', ...
             'Color', styles.region.colour, 'Tag', styles.region.tag);
    end
    % Rug: a short tick per observation along the bottom edge.
    at = idx(isfinite(idx))';
    count = numel(at);
    rx = [at; at; nan(1, count)];
    ry = [repmat(ylim(1), 1, count); repmat(rugTop, 1, count); nan(1, count)];
    plot(ax, rx(:), ry(:), 'k-', 'LineWidth', 0.5, 'Tag', 'kavrel_plot_rug');
    set(ax, 'XLim', xlim, 'YLim', ylim);
    xlabel(ax, sprintf('index u = Z''theta_%d', k), 'FontSize', 8);
    ylabel(ax, sprintf('g_%d(u)', k), 'FontSize', 8);
    title(ax, sprintf('link %d (W: %s)', k, names.W{k}), 'FontSize', 9);
    hold(ax, 'off');
end
draw_key(fig, layout, styles);

if ~isempty(file)
    print(fig, device{:}, file);
end
end

function band(ax, u, lo, hi, style)
% A band between lo and hi over u: one polygon per run of grid points where
% both ends are finite (a run of a single point has no area and is left out).
ok = isfinite(u) & isfinite(lo) & isfinite(hi);
edges = diff([false; ok(:); false]);
first = find(edges == 1);
last = find(edges == -1) - 1;
for r = 1:numel(first)
    s = (first(r):last(r))';
    if numel(s) > 1
        fill(ax, [u(s); flipud(u(s))], [lo(s); flipud(hi(s))], [1 1 1], 'FaceColor', style.face, ...
             'EdgeColor', style.edge, 'LineStyle', style.line, 'Tag', style.tag);
    end
end
end

function [xlim, ylim, rugTop] = panel_limits(idx, shown)
% The horizontal axis spans every observation's index with a 2% margin, so
% that the rug's outermost ticks stay inside the box; the vertical axis
% spans what is drawn, with room below it for the rug.
idx = idx(isfinite(idx));
if isempty(idx)
    idx = 0;
end
xlim = [min(idx), max(idx)];
if xlim(2) <= xlim(1)
    xlim = xlim + [-1 1] * max(1, abs(xlim(1)));
end
xlim = xlim + [-0.02 0.02] * (xlim(2) - xlim(1));
shown = shown(isfinite(shown));
if isempty(shown)
    shown = 0;
end
ylim = [min(shown), max(shown)];
if ylim(2) <= ylim(1)
    ylim = ylim + [-1 1] * max(1, abs(ylim(1)));
end
span = ylim(2) - ylim(1);
ylim = [ylim(1) - 0.12 * span, ylim(2) + 0.05 * span];
rugTop = ylim(1) + 0.05 * span;
end

function s = plot_styles(level, has)
% How each kind of object is drawn, its tag and its label in the key; shown
% marks the kinds this plot draws, in the key's order.
pct = sprintf('%g%%', 100 * level);
s.residuals = struct('kind', 'dot', 'colour', [0.55 0.55 0.55], 'tag', 'kavrel_plot_residuals', ...
                     'label', 'partial residuals', 'shown', has.residuals);
s.simultaneous = band_style([0.85 0.90 0.98], 'none', '-', 'kavrel_plot_simultaneous', ...
                            [pct ' simultaneous (bootstrap)'], has.bootstrap);
s.pointwise = band_style([0.60 0.72 0.92], 'none', '-', 'kavrel_plot_pointwise', ...
                         [pct ' pointwise (bootstrap)'], has.bootstrap);
s.plugin = band_style('none', [0.25 0.25 0.25], ':', 'kavrel_plot_plugin', ...
                      [pct ' pointwise (plug-in)'], has.bootstrap);
s.band = band_style([0.75 0.83 0.95], 'none', '-', 'kavrel_plot_band', [pct ' pointwise band'], ...
                    ~has.bootstrap);
s.estimate = line_style([0 0 1], '-', 1.5, 'kavrel_plot_estimate', 'kernel estimate', true);
s.spline = line_style([0 0 0], ':', 1, 'kavrel_plot_spline', 'spline fit', has.spline);
s.truth = line_style([1 0 0], '--', 1, 'kavrel_plot_truth', 'true link', has.truth);
s.region = line_style([0.3 0.3 0.3], ':', 0.5, 'kavrel_plot_region', 'central region (grid)', ...
                      has.full);
end

function s = band_style(face, edge, line, tag, label, shown)
s = struct('kind', 'patch', 'face', face, 'edge', edge, 'line', line, 'tag', tag, 'label', label, ...
           'shown', shown);
end

function s = line_style(colour, line, width, tag, label, shown)
s = struct('kind', 'line', 'colour', colour, 'line', line, 'width', width, 'tag', tag, ...
           'label', label, 'shown', shown);
end

function labels = key_labels(styles)
kinds = fieldnames(styles);
labels = {};
for i = 1:numel(kinds)
    if styles.(kinds{i}).shown
        labels{end + 1} = styles.(kinds{i}).label; %#ok<AGROW>
    end
end
end

function draw_key(fig, layout, styles)
% The key of the whole figure, below the panels: each kind drawn shows a
% swatch in its own style (the bands' own colours) and its label, in the
% cells layout.keyCells gives (inches within the key's box).
key = axes('Parent', fig, 'Units', 'normalized', 'Position', layout.keyBox, 'XLim', ...
           [0 layout.keyInches(1)], 'YLim', [0 layout.keyInches(2)], 'Visible', 'off', 'Tag', ...
           'kavrel_plot_key');
hold(key, 'on');
kinds = fieldnames(styles);
cell_ = 0;
for i = 1:numel(kinds)
    s = styles.(kinds{i});
    if ~s.shown
        continue;
    end
    cell_ = cell_ + 1;
    x = layout.keyCells(cell_, 1);
    y = layout.keyCells(cell_, 2);
    w = layout.swatch;
    switch s.kind
        case 'patch'
            fill(key, x + [0 w w 0], y + [-0.055 -0.055 0.055 0.055], [1 1 1], 'FaceColor', s.face, ...
                 'EdgeColor', s.edge, 'LineStyle', s.line, 'Tag', [s.tag '_swatch']);
        case 'line'
            plot(key, x + [0 w], [y y], 'Color', s.colour, 'LineStyle', s.line, 'LineWidth', s.width, ...
                 'Tag', [s.tag '_swatch']);
        case 'dot'
            plot(key, x + w / 2, y, '.', 'Color', s.colour, 'MarkerSize', 8, 'Tag', [s.tag '_swatch']);
    end
    text(x + w + 0.08, y, s.label, 'Parent', key, 'FontSize', 7, 'VerticalAlignment', 'middle', ...
         'HorizontalAlignment', 'left');
end
hold(key, 'off');
end

function curve = full_range_curve(fit)
% Estimates and bands on 200 points over each index's whole range.
q = size(fit.grid, 2);
count = 200;
U = zeros(count, q);
for k = 1:q
    U(:, k) = linspace(min(fit.index(:, k)), max(fit.index(:, k)), count)';
end
[g, variance, singular] = link_estimates(fit, U);
g(singular) = NaN;
z = sqrt(2) * erfinv(band_level(fit));
sd = sqrt(max(variance, 0));
curve = struct('u', U, 'g', g, 'lower', g - z * sd, 'upper', g + z * sd);
end

function resid = partial_residuals(fit)
% g_k(U_ik) + (y_i - yhat_i)/W_ik from the kernel links at the data, where
% |W_ik| is at least half the median |W_k|.
[p, q] = size(fit.theta);
d = size(fit.beta, 1);
data = fit.data;
X = data(:, 1 + (1:d));
Z = data(:, 1 + d + (1:p));
% fit.data holds the centred (and, with Standardise, scaled) Z.
if isfield(fit, 'zScale') && any(fit.zScale ~= 1)
    Z = Z .* repmat(fit.zScale, size(Z, 1), 1);
end
if isfield(fit, 'centre')
    Z = Z + repmat(fit.centre, size(Z, 1), 1);
end
W = data(:, 1 + d + p + (1:q));
% fit.data holds y and W at unit scale: back to the user's units.
[yScale, wScale] = fit_scales(fit);
W = W .* repmat(wScale, size(W, 1), 1);
state = warning('off', 'kavrel:predict:singularDesign');
restore = onCleanup(@() warning(state));
pred = kavrel_predict(fit, X, Z, W);
r = data(:, 1) * yScale - pred.fitted;
resid = pred.link + repmat(r, 1, q) ./ W;
for k = 1:q
    a = abs(W(:, k));
    resid(~(a >= 0.5 * median(a)), k) = NaN;
end
end

function ok = has_bootstrap_bands(fit)
ok = isfield(fit, 'bands') && isstruct(fit.bands) && isfield(fit.bands, 'simlower') && ...
     ~isempty(fit.bands.simlower) && isequal(size(fit.bands.simlower), size(fit.g));
end

function lv = band_level(fit)
lv = 0.95;
if isfield(fit, 'options') && isfield(fit.options, 'Level')
    lv = fit.options.Level;
end
end

function ok = has_display()
% False for Octave on Linux without an X or Wayland display (MATLAB draws
% invisible figures itself when started without a display).
ok = true;
if exist('OCTAVE_VERSION', 'builtin') ~= 0 && isunix() && ~ismac() && isempty(getenv('DISPLAY')) && isempty(getenv('WAYLAND_DISPLAY'))
    ok = false;
end
end

%!test
%! % Two links: one panel each above one key; the bootstrap's bands are
%! % patches over the whole grid; a PNG of the figure is written.
%! n = 300; s = mod((1:n)' * sqrt([2 3 5 7 11]), 1);
%! Z = 2 * s(:, 1:2) - 1; X = s(:, 3) - 0.5; W = [ones(n, 1), 1 + s(:, 4)];
%! y = X + sin(pi * Z * [1; 1] / sqrt(2)) + W(:, 2) .* (Z * [1; -1] / sqrt(2)) ...
%!     + 0.1 * (s(:, 5) - 0.5);
%! fit = kavrel_fit(y, X, Z, W, 'Knots', 2, 'Grid', 20, 'BandReplicates', 19);
%! file = [tempname() '.png'];
%! fig = kavrel_plot(fit, 'Visible', 'off', 'File', file, 'Resolution', 40);
%! panels = findobj(fig, 'type', 'axes', 'tag', 'kavrel_plot_panel');
%! key = findobj(fig, 'type', 'axes', 'tag', 'kavrel_plot_key');
%! assert(numel(panels) == 2 && numel(key) == 1);
%! keyBox = get(key, 'Position');
%! for k = 1:2
%!   ax = panels(end + 1 - k);
%!   box = get(ax, 'Position');
%!   assert(box(2) > keyBox(2) + keyBox(4));
%!   sim = findobj(ax, 'type', 'patch', 'tag', 'kavrel_plot_simultaneous');
%!   x = get(sim, 'XData');
%!   assert(numel(sim) == 1 && all(isfinite(x)));
%!   assert(min(x) == min(fit.grid(:, k)) && max(x) == max(fit.grid(:, k)));
%! end
%! info = dir(file);
%! assert(numel(info) == 1 && info.bytes > 1000);
%! close(fig); delete(file);
%! try
%!   kavrel_plot(fit, 'Spline', 'yes', 'Visible', 'off');
%!   error('no error');
%! catch err
%!   assert(strcmp(err.identifier, 'kavrel:plot:badSpline'));
%!   assert(~isempty(strfind(err.message, 'got a char ''yes''')));
%! end
%!error <result of kavrel_fit> kavrel_plot(struct('grid', 1))
