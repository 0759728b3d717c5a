function fit = restore_index_units(fit, centre)
%RESTORE_INDEX_UNITS  Index-valued results of a fit on Z - centre, moved back.
%   The fit was made on the centred index covariates Z - centre; its index
%   values, grid and knots are moved by shift = centre*theta (1 x q) into the
%   units of the index Z*theta the user sees. fit.data stays what the plug-in
%   saw (centred Z); fit.centre and fit.indexShift record both, and
%   link_estimates moves index values the other way before it calls the
%   plug-in. With centre all 0 nothing moves.
q = size(fit.theta, 2);
fit.centre = centre;
fit.indexShift = zeros(1, q);
if ~any(centre)
    return;
end
shift = centre * fit.theta;
fit.indexShift = shift;
fit.grid = fit.grid + repmat(shift, size(fit.grid, 1), 1);
fit.index = fit.index + repmat(shift, size(fit.index, 1), 1);
fit.knots = fit.knots + repmat(shift, size(fit.knots, 1), 1);
fit.options.Grid = fit.grid;
end
