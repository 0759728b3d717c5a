function [cells, n, M] = mc_test_cells()
%MC_TEST_CELLS  The cells of mc_test: {null, c, start}, n and samples per cell.
%   start 'data': kavrel_fit's data-driven start and BIC knots (defaults);
%   'fixed': Start = ones(p, q)/sqrt(p) for every sample, BIC knots.
cells = {'linear', 0, 'data'; 'linear', 0.25, 'data'; 'linear', 0.5, 'data'; 'linear', 1, 'data'; ...
         'zero', 0, 'data'; 'zero', 0.05, 'data'; 'zero', 0.1, 'data'; 'zero', 0.2, 'data'; ...
         'linear', 0, 'fixed'; 'zero', 0, 'fixed'; 'zero', 0.1, 'fixed'};
n = 300;
M = 1000;
end
