function mc_kernel_sums(varargin)
%MC_KERNEL_SUMS  zelmor_test's decisions with running and exact kernel sums.
%   mc_kernel_sums() runs every cell in this process and prints the table;
%   mc_kernel_sums(part, parts, outdir[, M[, cellrange]]) runs samples part,
%   part + parts, ... of each cell in cellrange (default all; at most M
%   samples a cell, default the cell's own count) into outdir (see
%   validation/run_parallel.sh).
%
%   Per sample (power_data, design 'wvar', cells of mc_kernel_sums_cells):
%   one kavrel_fit with its defaults (data-driven multistart, knots by BIC,
%   'Bands' 'plugin'), then zelmor_test with that fit and its defaults
%   (Search 'auto': the zero null repeats the fit's search in every
%   replicate) with B bootstrap replicates, once with 'KernelSums'
%   'exact' and once with 'running', both with the same 'Seed' and so the
%   same draws. The fit and both tests run on one thread ('Threads', 1);
%   the tests' seconds are kept with the statistics and p-values.
[part, parts, outdir, M] = study_inputs(varargin, []);
[cells, B] = mc_kernel_sums_cells();
range = 1:size(cells, 1);
if numel(varargin) >= 5 && ~isempty(varargin{5})
    range = varargin{5};
end
modes = {'exact', 'running'};
for i = range
    [n, null, c, count] = cells{i, :};
    if ~isempty(M)
        count = min(count, M);
    end
    mine = part:parts:count;
    T = nan(numel(mine), 2);
    p = nan(numel(mine), 2);
    seconds = nan(numel(mine), 2);
    for r = 1:numel(mine)
        seed = 1000 * i + mine(r);
        [y, X, Z, W] = power_data(n, seed, 'wvar', null, c);
        fit = kavrel_fit(y, X, Z, W, 'Bands', 'plugin', 'Threads', 1);
        for j = 1:2
            t0 = tic;
            res = zelmor_test(y, X, Z, W, 'Fit', fit, 'Null', null, 'Bootstrap', B, ...
                              'Seed', seed, 'KernelSums', modes{j}, 'Threads', 1, ...
                              'Display', 'off');
            seconds(r, j) = toc(t0);
            T(r, j) = res.statistic;
            p(r, j) = res.pvalue;
        end
    end
    save(fullfile(outdir, sprintf('kernel_sums_%02d_%03d.mat', i, part)), 'T', 'p', ...
         'seconds', '-mat');
end
if isempty(varargin)
    mc_kernel_sums_table(outdir);
end
end
