function mc_test(varargin)
%MC_TEST  Size and power of zelmor_test at the 5% level, n = 300.
%   mc_test() runs every sample in this process and prints the table;
%   mc_test(part, parts, outdir) runs samples part, part + parts, ... and
%   saves them in outdir (see validation/run_parallel.sh).
%
%   Warp-speed bootstrap (Giacomini, Politis and White, 2013): every Monte
%   Carlo sample i gives its statistic T_i and ONE bootstrap statistic
%   T*_i (Bootstrap = 1, two-point wild bootstrap); the test rejects at 5%
%   when T_i exceeds the 95% quantile of all T*_1..T*_M. M = 1000 samples
%   per cell. Data (vc_data): q = 2 links, W = [1, w], p = 2, d = 1,
%   g_1(u) = sin(pi u); the second link is tested:
%     null 'linear', g_2(u) = u + c u^2, c = 0 (size), 0.25, 0.5, 1;
%     null 'zero',   g_2(u) = c u,       c = 0 (size), 0.05, 0.1, 0.2.
%   Each sample is fitted by kavrel_fit with its defaults (data-driven start,
%   knots by BIC); three cells repeat the size and one power point with a
%   fixed start (equal weights) instead.
[part, parts, outdir] = study_inputs(varargin, []);
[cells, n, M] = mc_test_cells();
for i = 1:size(cells, 1)
    mine = part:parts:M;
    T = zeros(numel(mine), 1);
    Tstar = zeros(numel(mine), 1);
    for r = 1:numel(mine)
        seed = 100000 * i + mine(r);
        [y, X, Z, W] = vc_data(n, seed, cells{i, 1}, cells{i, 2});
        if strcmp(cells{i, 3}, 'fixed')
            fit = kavrel_fit(y, X, Z, W, 'Start', ones(size(Z, 2), size(W, 2)));
        else
            fit = kavrel_fit(y, X, Z, W);
        end
        res = zelmor_test(y, X, Z, W, 'Fit', fit, 'Null', cells{i, 1}, 'Bootstrap', 1);
        T(r) = res.statistic;
        Tstar(r) = res.bootstat(1);
    end
    save(fullfile(outdir, sprintf('test_%02d_%03d.mat', i, part)), 'T', 'Tstar', '-mat');
end
if isempty(varargin)
    mc_test_table(outdir);
end
end
