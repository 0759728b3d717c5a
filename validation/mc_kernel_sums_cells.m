function [cells, B] = mc_kernel_sums_cells()
%MC_KERNEL_SUMS_CELLS  The cells of mc_kernel_sums: {n, null, c, samples}, B.
%   Design 'wvar' of power_data (p = 3, d = 2, q = 2, W = [1, w]) at
%   n = 2,000 to 20,000: the linear and the zero null true (c = 0) and a
%   linear-null alternative g_2(u) = u + c sin(pi u) with c = 0.15
%   sqrt(250 / n), which shrinks with n so that the p-values stay spread.
%   Fewer samples at larger n (40 at 2,000 down to 4 at 20,000): a sample
%   of the zero null at n = 20,000 costs about nine minutes on one thread.
ns = [2000 5000 10000 20000];
cells = cell(0, 4);
for a = 1:numel(ns)
    n = ns(a);
    M = round(40 * 2000 / n);
    cells(end + 1, :) = {n, 'linear', 0, M}; %#ok<AGROW>
    cells(end + 1, :) = {n, 'zero', 0, M}; %#ok<AGROW>
    cells(end + 1, :) = {n, 'linear', 0.15 * sqrt(250 / n), M}; %#ok<AGROW>
end
B = 49;
end
