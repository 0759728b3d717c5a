function mc_bands(varargin)
%MC_BANDS  Monte Carlo coverage of the bands of kavrel_fit.
%   mc_bands() runs every replicate here and prints the tables;
%   mc_bands(part, parts, outdir) runs replicates part, part + parts, ...
%   and saves them in outdir (validation/run_parallel.sh mc_bands MEXDIR);
%   a fourth input sets the replicates a cell (400).
%
%   Designs 'correlated' and 'varying' of bands_data, n = 500 and 2000,
%   400 replicates a cell. kavrel_fit with its defaults (knots by BIC among
%   1..6, rule-of-thumb bandwidths, 'Bands' 'bootstrap' with 199
%   replicates, seed 0) except Start = the true directions (the multistart
%   search costs time and changes no local optimum here) and a fixed grid
%   of 41 points between the 5% and 95% quantiles of the true index (from
%   a sample of 20,000), so that every replicate is scored at the same
%   points. Scored: the pointwise 95% bands (bootstrap and plug-in
%   variance) at the grid points 5, 13, 21, 29, 37 (10% .. 90% of the
%   grid), and the simultaneous bootstrap band over the central 80% of the
%   grid (points 5 .. 37).
[part, parts, outdir, reps] = study_inputs(varargin, 400);  % replicates a cell by default
G = 41;
points = [5 13 21 29 37];
central = 5:37;
cells = {'correlated', 500; 'correlated', 2000; 'varying', 500; 'varying', 2000};
for c = 1:size(cells, 1)
    design = cells{c, 1};
    n = cells{c, 2};
    [yb, Xb, Zb, Wb, truth] = bands_data(20000, 0, design);
    q = size(Wb, 2);
    grid = zeros(G, q);
    for k = 1:q
        u = sort(Zb * truth.theta(:, k));
        grid(:, k) = linspace(u(round(0.05 * 20000)), u(round(0.95 * 20000)), G)';
    end
    g0 = zeros(G, q);
    for k = 1:q
        g0(:, k) = truth.link{k}(grid(:, k));
    end
    mine = part:parts:reps;
    est = zeros(numel(points), q, numel(mine));
    sdBoot = est;
    sdPlug = est;
    coverBoot = est;
    coverPlug = est;
    coverSim = zeros(q, numel(mine));
    coverShift = est;
    coverSimShift = coverSim;
    K = zeros(numel(mine), 1);
    for r = 1:numel(mine)
        [y, X, Z, W] = bands_data(n, 1000 * c + mine(r), design);
        fit = kavrel_fit(y, X, Z, W, 'Start', truth.theta, 'Grid', grid, 'KeepReplicates', true);
        b = fit.bands;
        est(:, :, r) = fit.g(points, :);
        sdBoot(:, :, r) = b.sd(points, :);
        sdPlug(:, :, r) = sqrt(max(fit.variance(points, :), 0));
        coverBoot(:, :, r) = b.lower(points, :) <= g0(points, :) & g0(points, :) <= b.upper(points, :);
        coverPlug(:, :, r) = fit.lower(points, :) <= g0(points, :) & g0(points, :) <= fit.upper(points, :);
        coverSim(:, r) = all(b.simlower(central, :) <= g0(central, :) & ...
                             g0(central, :) <= b.simupper(central, :), 1)';
        % The same bands moved by the bootstrap's own bias, mean(g*) minus
        % the spline link that generated the bootstrap responses.
        shift = mean(b.links, 3) - fit.spline;
        coverShift(:, :, r) = b.lower(points, :) - shift(points, :) <= g0(points, :) & ...
                              g0(points, :) <= b.upper(points, :) - shift(points, :);
        coverSimShift(:, r) = all(b.simlower(central, :) - shift(central, :) <= g0(central, :) & ...
                                  g0(central, :) <= b.simupper(central, :) - shift(central, :), 1)';
        K(r) = fit.K;
    end
    u0 = grid(points, :); %#ok<NASGU>
    truthAt = g0(points, :); %#ok<NASGU>
    save(fullfile(outdir, sprintf('bands_%d_%03d.mat', c, part)), 'design', 'n', 'est', ...
         'sdBoot', 'sdPlug', 'coverBoot', 'coverPlug', 'coverSim', 'coverShift', 'coverSimShift', 'K', 'u0', 'truthAt', '-mat');
end
if isempty(varargin)
    mc_bands_table(outdir);
end
end
