function [fit, y, Z, W, yScale] = fit_in_units(prefix, y, X, Z, W, used, o, fit)
%FIT_IN_UNITS  A fit run at unit scale, reported in the user's units.
%   [FIT, Y, Z, W, YSCALE] = FIT_IN_UNITS(PREFIX, Y, X, Z, W, USED, O) refuses
%   a collinear parametric design ('<prefix>:collinear'), takes the column
%   means off Z, divides y and the columns of W by their root mean squares,
%   fits on those data with the checked estimation options O, records the
%   data the plug-in saw with FIT (fit.data, rows, omitted, names) and brings
%   every result back into the user's units (see kavrel_fit, Units). With
%   O.Standardise the centred columns of Z are also divided by their root
%   mean squares (fit.zScale) and the directions reported in the units of
%   Z (see restore_index_units). A grid given as a matrix is reported as
%   given.
%   Y, Z and W come back as the plug-in saw them, YSCALE the scale of y.
%   With an eighth input FIT (a kavrel_fit result on the same data) nothing
%   is fitted: the data are centred and scaled by the fit's own centre and
%   scales and FIT comes back as given.
check_collinear(prefix, X, W, o.Names, Z);
n = size(Z, 1);
if nargin > 7
    % A fit that records no centre (or one of another width) saw Z centred
    % by its own column means.
    centre = index_centre(Z);
    if isfield(fit, 'centre') && isequal(size(fit.centre), size(centre))
        centre = fit.centre;
    end
    Z = Z - repmat(centre, n, 1);
    if isfield(fit, 'zScale') && isequal(size(fit.zScale), size(centre)) && any(fit.zScale ~= 1)
        Z = Z ./ repmat(fit.zScale, n, 1);
    end
    [yScale, wScale] = fit_scales(fit);
    [y, W] = standardise_data(y, W, yScale, wScale);
    return;
end
centre = index_centre(Z);
Z = Z - repmat(centre, n, 1);
zScale = ones(1, size(Z, 2));
if o.Standardise
    % Each centred column at unit root mean square (its standard deviation
    % with divisor n); the starts given in the units of Z move along.
    zScale = column_scales(Z);
    Z = Z ./ repmat(zScale, n, 1);
    o = starts_to_sd_units(o, zScale);
end
[y, W, yScale, wScale] = standardise_data(y, W);
fit = fit_model(y, X, Z, W, o, centre, zScale);
fit = record_data(fit, y, X, Z, W, used);
fit = restore_index_units(fit, centre, zScale);
fit = restore_response_units(fit, yScale, wScale);
if ~isscalar(o.Grid)
    % A grid the user gave is reported as given, not moved there and back.
    fit.grid = o.Grid;
    fit.options.Grid = o.Grid;
end
end

function o = starts_to_sd_units(o, zScale)
% A direction theta of Z is theta .* zScale' of the standardised Z (then at
% unit length): both give the same index up to a factor.
s = repmat(zScale(:), 1, size(o.Start, 2));
if ~isempty(o.Start)
    o.Start = unit_directions(o.Start .* s);
end
if ~isscalar(o.Starts)
    v = o.Starts;
    s = repmat(zScale(:), 1, size(v, 2));
    for i = 1:size(v, 3)
        v(:, :, i) = unit_directions(v(:, :, i) .* s);
    end
    o.Starts = v;
end
end
