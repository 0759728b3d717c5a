function fig = kavrel_plot(fit, varargin)
%KAVREL_PLOT  Plot the estimated links of a KAVREL_FIT result.
%   FIG = KAVREL_PLOT(FIT) draws one panel per link: the kernel estimate on
%   its grid (line), the pointwise band [lower, upper] (shaded) and a rug of
%   the observations' index values along the bottom edge, and returns the
%   figure handle.
%
%   FIG = KAVREL_PLOT(FIT, NAME, VALUE, ...) with options (names in any case):
%     'Truth'    known links to overlay (dashed): a function handle for a
%                single link, or a cell array with one handle (or []) per
%                link.
%     'Spline'   true to overlay the spline fit of the links (dotted).
%                Default false.
%     'File'     name of a PNG file to write (print -dpng at 120 dpi).
%     'Visible'  'on' or 'off'. Default 'off' when no display is
%                available (headless Octave or MATLAB), else 'on'.
%     'Figure'   an existing figure to draw into (it is cleared).
%
%   Errors carry identifiers kavrel:plot:<reason> (badFit, badTruth,
%   badFile, badVisible, badFigure, optionPairs, unknownOption).
%
%   Example:
%     fit = kavrel_fit(y, X, Z, W);
%     fig = kavrel_plot(fit, 'Truth', {@(u) sin(pi*u), @(u) u + u.^2}, ...
%                       'File', 'links.png');
%
%   See also KAVREL_FIT.

prefix = 'kavrel:plot';
needed = {'grid', 'g', 'lower', 'upper', 'index', 'spline'};
if nargin < 1 || ~isstruct(fit) || ~isscalar(fit) || ~all(isfield(fit, needed))
    error([prefix ':badFit'], 'The first input must be a result of kavrel_fit.');
end
q = size(fit.grid, 2);
defaults = struct('Truth', [], 'Spline', false, 'File', '', 'Visible', '', 'Figure', []);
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
          'Truth must be a function handle (one link) or a cell array of %d handles (or []), one per link.', q);
end
if ~(islogical(o.Spline) || isnumeric(o.Spline)) || ~isscalar(o.Spline)
    error([prefix ':badFit'], 'Spline must be true or false.');
end
file = o.File;
if isa(file, 'string') && isscalar(file)
    file = char(file);
end
if ~ischar(file)
    error([prefix ':badFile'], 'File must be a file name (text) ending in .png, or empty.');
end
visible = o.Visible;
if isa(visible, 'string') && isscalar(visible)
    visible = char(visible);
end
if isempty(visible)
    if has_display()
        visible = 'on';
    else
        visible = 'off';
    end
end
if ~ischar(visible) || ~any(strcmpi(visible, {'on', 'off'}))
    error([prefix ':badVisible'], 'Visible must be ''on'' or ''off''.');
end

if isempty(o.Figure)
    fig = figure('Visible', lower(visible));
else
    if ~(isscalar(o.Figure) && ishghandle(o.Figure) && strcmp(get(o.Figure, 'type'), 'figure'))
        error([prefix ':badFigure'], 'Figure must be the handle of an open figure.');
    end
    fig = o.Figure;
    clf(fig);
    set(fig, 'Visible', lower(visible));
end

cols = min(q, 3);
rows = ceil(q / cols);
for k = 1:q
    set(0, 'CurrentFigure', fig);
    ax = subplot(rows, cols, k);
    hold(ax, 'on');
    u = fit.grid(:, k);
    band = fill(ax, [u; flipud(u)], [fit.lower(:, k); flipud(fit.upper(:, k))], ...
                [0.80 0.86 0.95], 'EdgeColor', 'none');
    handles = band;
    labels = {sprintf('%g%% band', 100 * band_level(fit))};
    handles(end + 1) = plot(ax, u, fit.g(:, k), 'b-', 'LineWidth', 1.5);
    labels{end + 1} = 'kernel estimate';
    if o.Spline
        handles(end + 1) = plot(ax, u, fit.spline(:, k), 'k:', 'LineWidth', 1);
        labels{end + 1} = 'spline fit';
    end
    if ~isempty(truth{k})
        handles(end + 1) = plot(ax, u, truth{k}(u), 'r--', 'LineWidth', 1);
        labels{end + 1} = 'true link';
    end
    % Rug: a short tick per observation inside the grid's range.
    idx = fit.index(:, k);
    idx = idx(idx >= min(u) & idx <= max(u));
    lim = get(ax, 'YLim');
    tick = 0.02 * (lim(2) - lim(1));
    rx = [idx'; idx'; nan(1, numel(idx))];
    ry = [repmat(lim(1), 1, numel(idx)); repmat(lim(1) + tick, 1, numel(idx)); nan(1, numel(idx))];
    plot(ax, rx(:), ry(:), 'k-', 'LineWidth', 0.5);
    set(ax, 'YLim', lim);
    xlabel(ax, sprintf('index u = Z''*theta_%d', k));
    ylabel(ax, sprintf('g_%d(u)', k));
    title(ax, sprintf('link %d', k));
    legend(ax, handles, labels);
    hold(ax, 'off');
end

if ~isempty(file)
    print(fig, '-dpng', '-r120', file);
end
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
