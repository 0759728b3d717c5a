function [cells, methods, M] = mc_power_cells()
%MC_POWER_CELLS  The cells of mc_power: {design, n, null, c}, its methods, M.
%   Methods {Statistic, Residuals, Search, KnotChoice}; M samples per cell.
%   Alternatives shrink with n (c = c0 sqrt(250 / n)): c0 = 0.15 for the
%   zero and constant nulls, 0.5 for the linear null (and 0.15 for it in
%   'wvar', the last three cells).
designs = {'corr', 'wvar'};
ns = [250 500 2000];
nulls = {'zero', 'constant', 'linear'};
c0 = [0.15 0.15 0.5];
cells = cell(0, 4);
for a = 1:numel(ns)
    for b = 1:numel(designs)
        for k = 1:numel(nulls)
            cells(end + 1, :) = {designs{b}, ns(a), nulls{k}, 0}; %#ok<AGROW>
            cells(end + 1, :) = {designs{b}, ns(a), nulls{k}, c0(k) * sqrt(250 / ns(a))}; %#ok<AGROW>
        end
    end
end
% Weaker curvature for 'wvar' (c0 = 0.5 rejects in every sample at every n).
for a = 1:numel(ns)
    cells(end + 1, :) = {'wvar', ns(a), 'linear', 0.15 * sqrt(250 / ns(a))}; %#ok<AGROW>
end
% {statistic, residuals, search, knot choice}
methods = {'kernel', 'null', false; 'kernel', 'alternative', false; ...
           'spline', 'null', false; 'spline', 'alternative', false; ...
           'kernel', 'null', true; 'kernel', 'alternative', true; ...
           'spline', 'null', true; 'spline', 'alternative', true; ...
           'kernel', 'alternative-leverage', false; 'spline', 'alternative-leverage', false; ...
           'kernel', 'alternative-leverage', true; 'spline', 'alternative-leverage', true; ...
           'spline', 'null-leverage', false; 'spline', 'null-leverage', true};
methods(:, 4) = {'fixed'};
% Search 'auto' (on for the zero and constant nulls), each with the fit's
% knot count and with the knot choice repeated in every replicate.
auto = {'kernel', 'null', 'auto'; 'spline', 'null', 'auto'; ...
        'spline', 'alternative-leverage', 'auto'};
methods = [methods; auto, repmat({'fixed'}, 3, 1); auto, repmat({'repeat'}, 3, 1)];
M = 400;
end
