function fig = kavrel_plot(fit, varargin)
%KAVREL_PLOT  Plot the estimated links of a KAVREL_FIT result.
%   FIG = KAVREL_PLOT(FIT) draws one panel per link: the kernel estimate on
%   its grid (line), the pointwise band [lower, upper] (shaded) and a rug of
%   all the observations' index values along the bottom edge, with the
%   horizontal axis spanning the full range of the index, and returns the
%   figure handle. With bootstrap bands (kavrel_fit's default 'Bands',
%   'bootstrap') and 'Range' 'grid', the simultaneous band (light) and the
%   pointwise band (darker) of the bootstrap are filled and the pointwise
%   band of the plug-in variance, [lower, upper], is outlined (dotted). Panels are laid out in one row for q <= 3 links, two by
%   two for q = 4 and in rows of three beyond; each legend sits below its
%   panel, outside the data.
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
%                  marked by dotted vertical lines. Points where the local
%                  design is singular (the plug-in's estimate is exactly 0
%                  there) are left out.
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
%                  The page is 3.6 x 3.4 inches a panel.
%     'Resolution' dots per inch of a PNG file. Default 200.
%     'Visible'    'on' or 'off'. Default 'off' when no display is
%                  available (headless Octave or MATLAB), else 'on'.
%     'Figure'     an existing figure to draw into (it is cleared).
%
%   Errors carry identifiers kavrel:plot:<reason> (badFit, badTruth,
%   badFile, badFormat, badRange, badResiduals, badNames, badResolution,
%   badVisible, badFigure, optionPairs, unknownOption).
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
needed = {'grid', 'g', 'lower', 'upper', 'index', 'spline'};
if nargin < 1 || ~isstruct(fit) || ~isscalar(fit) || ~all(isfield(fit, needed))
    error([prefix ':badFit'], 'The first input must be a result of kavrel_fit.');
end
q = size(fit.grid, 2);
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
          'Truth must be a function handle (one link) or a cell array of %d handles (or []), one per link.', q);
end
if ~(islogical(o.Spline) || isnumeric(o.Spline)) || ~isscalar(o.Spline)
    error([prefix ':badFit'], 'Spline must be true or false.');
end
range = lower(text_of(o.Range));
if ~any(strcmp(range, {'grid', 'full'}))
    error([prefix ':badRange'], 'Range must be ''grid'' (the fit''s grid) or ''full'' (the whole index range).');
end
if ~(islogical(o.Residuals) || isnumeric(o.Residuals)) || ~isscalar(o.Residuals)
    error([prefix ':badResiduals'], 'Residuals must be true or false.');
end
if (strcmp(range, 'full') || o.Residuals) && ~all(isfield(fit, {'data', 'call'}))
    error([prefix ':badFit'], 'Range ''full'' and Residuals need a result of kavrel_fit with its data.');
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
    error([prefix ':badFile'], 'File must be a file name (text) ending in .png, .pdf, .svg or .eps, or empty.');
end
dpi = o.Resolution;
if ~(isnumeric(dpi) && isreal(dpi) && isscalar(dpi) && isfinite(dpi) && dpi == round(dpi) && ...
        dpi >= 10 && dpi <= 2400)
    error([prefix ':badResolution'], 'Resolution must be a whole number of dots per inch from 10 to 2400.');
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

% What each panel draws: the curve and band on the grid, or on the full range.
curve = struct('u', fit.grid, 'g', fit.g, 'lower', fit.lower, 'upper', fit.upper);
if strcmp(range, 'full')
    curve = full_range_curve(fit);
end
if o.Residuals
    resid = partial_residuals(fit);
end

[rows, cols, paper] = plot_layout(q);
level = band_level(fit);
boot = strcmp(range, 'grid') && has_bootstrap_bands(fit);
for k = 1:q
    set(0, 'CurrentFigure', fig);
    ax = axes('Parent', fig, 'OuterPosition', panel_position(k, rows, cols));
    hold(ax, 'on');
    idx = fit.index(:, k);
    handles = [];
    labels = {};
    if o.Residuals
        keep = isfinite(resid(:, k));
        handles(end + 1) = plot(ax, idx(keep), resid(keep, k), '.', 'Color', [0.6 0.6 0.6], ...
                                'MarkerSize', 4); %#ok<AGROW>
        labels{end + 1} = 'partial residuals'; %#ok<AGROW>
    end
    u = curve.u(:, k);
    drawn = isfinite(curve.g(:, k)) & isfinite(curve.lower(:, k)) & isfinite(curve.upper(:, k));
    ub = u(drawn);
    if boot
        b = fit.bands;
        handles(end + 1) = strip(ax, u, b.simlower(:, k), b.simupper(:, k), [0.88 0.92 0.98]); %#ok<AGROW>
        labels{end + 1} = sprintf('%g%% simultaneous (bootstrap)', 100 * level); %#ok<AGROW>
        handles(end + 1) = strip(ax, u, b.lower(:, k), b.upper(:, k), [0.72 0.80 0.94]); %#ok<AGROW>
        labels{end + 1} = sprintf('%g%% pointwise (bootstrap)', 100 * level); %#ok<AGROW>
        handles(end + 1) = fill(ax, [ub; flipud(ub)], ...
                                [curve.lower(drawn, k); flipud(curve.upper(drawn, k))], ...
                                [0.5 0.5 0.5], 'FaceColor', 'none', 'EdgeColor', [0.4 0.4 0.4], ...
                                'LineStyle', ':'); %#ok<AGROW>
        labels{end + 1} = sprintf('%g%% pointwise (plug-in)', 100 * level); %#ok<AGROW>
    else
        handles(end + 1) = fill(ax, [ub; flipud(ub)], ...
                                [curve.lower(drawn, k); flipud(curve.upper(drawn, k))], ...
                                [0.80 0.86 0.95], 'EdgeColor', 'none'); %#ok<AGROW>
        labels{end + 1} = sprintf('%g%% pointwise band', 100 * level); %#ok<AGROW>
    end
    handles(end + 1) = plot(ax, u, curve.g(:, k), 'b-', 'LineWidth', 1.5); %#ok<AGROW>
    labels{end + 1} = 'kernel estimate'; %#ok<AGROW>
    if o.Spline
        handles(end + 1) = plot(ax, fit.grid(:, k), fit.spline(:, k), 'k:', 'LineWidth', 1); %#ok<AGROW>
        labels{end + 1} = 'spline fit'; %#ok<AGROW>
    end
    if ~isempty(truth{k})
        handles(end + 1) = plot(ax, u, truth{k}(u), 'r--', 'LineWidth', 1); %#ok<AGROW>
        labels{end + 1} = 'true link'; %#ok<AGROW>
    end
    % Room below the data for the rug.
    lim = get(ax, 'YLim');
    lim(1) = lim(1) - 0.05 * (lim(2) - lim(1));
    if strcmp(range, 'full')
        ends = [min(fit.grid(:, k)), max(fit.grid(:, k))];
        handles(end + 1) = plot(ax, [ends(1) ends(1) NaN ends(2) ends(2)], ...
                                [lim(1) lim(2) NaN lim(1) lim(2)], ':', 'Color', [0.3 0.3 0.3]); %#ok<AGROW>
        labels{end + 1} = 'central region (grid)'; %#ok<AGROW>
    end
    % Rug: a short tick per observation.
    tick = 0.02 * (lim(2) - lim(1));
    rx = [idx'; idx'; nan(1, numel(idx))];
    ry = [repmat(lim(1), 1, numel(idx)); repmat(lim(1) + tick, 1, numel(idx)); nan(1, numel(idx))];
    plot(ax, rx(:), ry(:), 'k-', 'LineWidth', 0.5);
    set(ax, 'YLim', lim);
    span = [min(idx), max(idx)];
    if span(2) > span(1)
        set(ax, 'XLim', span);
    end
    set(ax, 'FontSize', 8);
    xlabel(ax, sprintf('index u = Z''theta_%d', k), 'FontSize', 8);
    ylabel(ax, sprintf('g_%d(u)', k), 'FontSize', 8);
    title(ax, sprintf('link %d (W: %s)', k, names.W{k}), 'FontSize', 9);
    lg = legend(ax, handles, labels, 'Location', 'southoutside', 'Orientation', 'horizontal');
    set(lg, 'FontSize', 7);
    hold(ax, 'off');
end
set(fig, 'PaperUnits', 'inches', 'PaperSize', paper, 'PaperPosition', [0 0 paper]);

if ~isempty(file)
    print(fig, device{:}, file);
end
end

function pos = panel_position(k, rows, cols)
% Cell k (row by row) of a rows x cols grid: the axes' outer box, which
% holds its title, labels and the legend below it.
r = ceil(k / cols);
c = k - (r - 1) * cols;
pos = [(c - 1) / cols, (rows - r) / rows, 1 / cols, 1 / rows];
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
if isfield(fit, 'centre')
    Z = Z + repmat(fit.centre, size(Z, 1), 1);   % fit.data holds the centred Z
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

function h = strip(ax, u, lo, hi, colour)
% A filled band between lo and hi over u, drawn as a flat surface (the band
% outline of the plug-in variance stays the panel's only patch).
h = surface(ax, [u'; u'], [lo'; hi'], zeros(2, numel(u)), 'FaceColor', colour, ...
            'EdgeColor', 'none');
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
