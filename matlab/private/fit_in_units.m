function [fit, y, Z, W, yScale] = fit_in_units(prefix, y, X, Z, W, used, o, fit)
%FIT_IN_UNITS  The fit of checked data, run at unit scale and reported in the user's units.
%   [FIT, Y, Z, W, YSCALE] = FIT_IN_UNITS(PREFIX, Y, X, Z, W, USED, O) refuses
%   a collinear parametric design ('<prefix>:collinear'), takes the column
%   means off Z, divides y and the columns of W by their root mean squares,
%   fits on those data with the checked estimation options O, records the
%   data the plug-in saw with FIT (fit.data, rows, omitted, names) and puts
%   every result back into the user's units (see kavrel_fit, Units). A grid
%   given as a matrix is reported as given.
%   Y, Z and W come back as the plug-in saw them, YSCALE the scale of y.
%   With an eighth input FIT (a kavrel_fit result on the same data) nothing
%   is fitted: the data are centred and scaled by the fit's own centre and
%   scales and FIT comes back as given.
check_collinear(prefix, X, W, o.Names);
n = size(Z, 1);
if nargin > 7
    % A fit that records no centre (or one of another width) saw Z centred
    % by its own column means.
    centre = index_centre(Z);
    if isfield(fit, 'centre') && isequal(size(fit.centre), size(centre))
        centre = fit.centre;
    end
    Z = Z - repmat(centre, n, 1);
    [yScale, wScale] = fit_scales(fit);
    [y, W] = standardise_data(y, W, yScale, wScale);
    return;
end
centre = index_centre(Z);
Z = Z - repmat(centre, n, 1);
[y, W, yScale, wScale] = standardise_data(y, W);
fit = fit_model(y, X, Z, W, o, centre);
fit = record_data(fit, y, X, Z, W, used);
fit = restore_index_units(fit, centre);
fit = restore_response_units(fit, yScale, wScale);
if ~isscalar(o.Grid)
    % A grid the user gave is reported as given, not moved there and back.
    fit.grid = o.Grid;
    fit.options.Grid = o.Grid;
end
end
