function mc_trim(varargin)
%MC_TRIM  Size and power of zelmor_test, trimmed and untrimmed statistic.
%   mc_trim() runs every sample here and prints the table;
%   mc_trim(part, parts, outdir) runs samples part, part + parts, ... and
%   saves them (validation/run_parallel.sh mc_trim MEXDIR).
%
%   Design 'varying' of bands_data (q = 2, W = [1, w], correlated
%   covariates) with the second link tested: linear null with g_2(u) =
%   u + c u^2, constant null with g_2(u) = 0.3 + c u; n = 500 and 2000,
%   400 samples a cell. Warp-speed bootstrap (Giacomini, Politis and White
%   2013): each sample gives its statistic T and one bootstrap statistic
%   T* (Bootstrap = 1, two-point multipliers); the test rejects when T
%   exceeds the 95% quantile of the cell's T*. One fit of the alternative
%   per sample (kavrel_fit, Start = the true directions, knots by BIC,
%   'Bands' 'plugin'); both statistics use it and the same bootstrap draws.
[part, parts, outdir, reps] = study_inputs(varargin, 400);  % replicates a cell by default
cells = mc_trim_cells();
for c = 1:size(cells, 1)
    null = cells{c, 1};
    coef = cells{c, 2};
    n = cells{c, 3};
    if strcmp(null, 'linear')
        link2 = @(u) u + coef * u .^ 2;
    else
        link2 = @(u) 0.3 + coef * u;
    end
    mine = part:parts:reps;
    T = zeros(numel(mine), 2);
    Tstar = zeros(numel(mine), 2);
    left = zeros(numel(mine), 1);
    for r = 1:numel(mine)
        [y, X, Z, W, truth] = bands_data(n, 7000 * c + mine(r), 'varying', link2);
        fit = kavrel_fit(y, X, Z, W, 'Start', truth.theta, 'Bands', 'plugin');
        for t = 1:2
            res = zelmor_test(y, X, Z, W, 'Fit', fit, 'Null', null, 'Bootstrap', 1, ...
                              'Display', 'off', 'Trim', t == 1);
            T(r, t) = res.statistic;
            Tstar(r, t) = res.bootstat(1);
            if t == 1
                left(r) = res.leftOut;
            end
        end
    end
    save(fullfile(outdir, sprintf('trim_%d_%03d.mat', c, part)), 'null', 'coef', 'n', 'T', ...
         'Tstar', 'left', '-mat');
end
if isempty(varargin)
    mc_trim_table(outdir);
end
end
