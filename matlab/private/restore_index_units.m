function fit = restore_index_units(fit, centre, zScale)
%RESTORE_INDEX_UNITS  Index results of a fit on (Z - centre) ./ zScale, back.
%   The fit was made on the centred index covariates Z - centre, each column
%   divided by zScale (1 x p; all 1 when Z was not standardised). With
%   theta_k, shift and factor of index_units, an index value u of the
%   plug-in is u ./ factor + shift in the units of the index Z*theta the
%   user sees: so move the index values, grid and knots, and the bandwidths
%   (h, the search's candidates, the grid's bandwidths) scale by 1 ./ factor.
%   The directions are reported in the units of Z (theta, se_theta and the
%   direction block of cov, by the Jacobian of thetaSD -> theta) and, when
%   Z was standardised, also as fitted: thetaSD, se_thetaSD and covSD, in
%   standard-deviation units (theta_k of Z ./ zScale), and hSD, the
%   bandwidths the plug-in used. fit.options.Start is the final fit's start
%   in the units of Z (fit.call{1} holds it as the plug-in saw it).
%   fit.data stays what the plug-in saw; fit.centre, fit.zScale,
%   fit.indexShift and fit.indexScale (= factor) record how, and
%   link_estimates moves index values the other way before it calls the
%   plug-in. With centre all 0 and zScale all 1 nothing moves.
[p, q] = size(fit.theta);
if nargin < 3
    zScale = ones(1, p);
end
[theta, shift, factor] = index_units(fit.theta, centre, zScale);
fit.centre = centre;
fit.zScale = zScale;
% The near optima of the search, also in the units of Z.
if isfield(fit, 'screen') && isfield(fit.screen, 'near')
    for i = 1:numel(fit.screen.near)
        fit.screen.near(i).direction = index_units(fit.screen.near(i).directionSD, centre, zScale);
    end
end
fit.indexShift = zeros(1, q);
fit.indexScale = factor;
if any(factor ~= 1)
    fit.thetaSD = fit.theta;
    fit.se_thetaSD = fit.se_theta;
    fit.covSD = fit.cov;
    fit.hSD = fit.h;
    d = size(fit.beta, 1);
    % Jacobian of theta_k = v / |v|, v = thetaSD_k ./ zScale': (I - theta_k
    % theta_k') diag(1 ./ zScale) / factor_k, block by block.
    J = zeros(p * q);
    for k = 1:q
        t = theta(:, k);
        J((k - 1) * p + (1:p), (k - 1) * p + (1:p)) = ...
            (eye(p) - t * t') * diag(1 ./ zScale) / factor(k);
    end
    dir = d * q + (1:p * q);
    lin = 1:d * q;
    C = fit.cov;
    C(dir, dir) = J * fit.cov(dir, dir) * J';
    C(lin, dir) = fit.cov(lin, dir) * J';
    C(dir, lin) = C(lin, dir)';
    C(dir, dir) = (C(dir, dir) + C(dir, dir)') / 2;
    fit.cov = C;
    fit.se_theta = reshape(sqrt(max(diag(C(dir, dir)), 0)), p, q);
    fit.theta = theta;
    fit.options.Start = unit_directions(fit.options.Start ./ repmat(zScale(:), 1, q));
    per = @(A) A ./ repmat(factor, size(A, 1), 1);
    fit.grid = per(fit.grid);
    fit.index = per(fit.index);
    fit.knots = per(fit.knots);
    fit.h = per(fit.h);
    if isfield(fit, 'gridBandwidth')
        fit.gridBandwidth = per(fit.gridBandwidth);
    end
    if isfield(fit.search, 'candidates')
        fit.search.candidates = per(fit.search.candidates);
    end
    fit.options.Grid = fit.grid;
end
if ~any(centre)
    return;
end
fit.indexShift = shift;
fit.grid = fit.grid + repmat(shift, size(fit.grid, 1), 1);
fit.index = fit.index + repmat(shift, size(fit.index, 1), 1);
fit.knots = fit.knots + repmat(shift, size(fit.knots, 1), 1);
fit.options.Grid = fit.grid;
end
