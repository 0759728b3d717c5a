function mc_predict(varargin)
%MC_PREDICT  Monte Carlo coverage of the intervals of kavrel_predict.
%   mc_predict() runs every replicate here and prints the table;
%   mc_predict(part, parts, outdir) runs replicates part, part + parts, ...
%   and saves them in outdir (validation/run_parallel.sh mc_predict MEXDIR);
%   a fourth input sets the replicates a cell (400).
%
%   Designs 'correlated' and 'varying' of bands_data, n = 500. kavrel_fit
%   as a user calls it (its defaults: the multistart search, knots by BIC
%   among 1..6, rule-of-thumb bandwidths, bootstrap bands from 199
%   replicates), then kavrel_predict at seven fixed new rows whose true
%   index of link 1 lies at the 1%, 5%, 25%, 50%, 75%, 95% and 99%
%   quantiles of its distribution (the other covariates of the rows drawn
%   with them). Scored: the coverage of the mean E(y | x, z, w) by
%   [lower, upper] (Level 0.95) with the default standard errors (the
%   bootstrap replicates' sd of the links) and with those of the plug-in
%   variance, and how often a row came out NaN.
[part, parts, outdir, reps] = study_inputs(varargin, 400);
levels = [0.01 0.05 0.25 0.5 0.75 0.95 0.99];
cells = {'correlated', 500; 'varying', 500};
for c = 1:size(cells, 1)
    design = cells{c, 1};
    n = cells{c, 2};
    % The new rows: from a large sample, the rows nearest each quantile.
    [~, Xb, Zb, Wb, truth] = bands_data(20000, 0, design);
    u = Zb * truth.theta(:, 1);
    sorted = sort(u);
    rows = zeros(numel(levels), 1);
    for j = 1:numel(levels)
        [~, rows(j)] = min(abs(u - sorted(round(levels(j) * numel(u)))));
    end
    Xn = Xb(rows, :);
    Zn = Zb(rows, :);
    Wn = Wb(rows, :);
    q = size(Wn, 2);
    mu = zeros(numel(rows), 1);
    for k = 1:q
        mu = mu + Wn(:, k) .* (Xn * truth.beta(:, k) + truth.link{k}(Zn * truth.theta(:, k)));
    end
    mine = part:parts:reps;
    est = zeros(numel(rows), numel(mine));
    seBoot = est;
    sePlug = est;
    coverBoot = est;
    coverPlug = est;
    for r = 1:numel(mine)
        [y, X, Z, W] = bands_data(n, 5000 * c + mine(r), design);
        state = warning('off', 'kavrel:predict:outsideRange');
        fit = kavrel_fit(y, X, Z, W);
        pb = kavrel_predict(fit, Xn, Zn, Wn);
        plugin = fit;
        plugin.bands.method = 'plugin';
        pp = kavrel_predict(plugin, Xn, Zn, Wn);
        warning(state);
        est(:, r) = pb.fitted;
        seBoot(:, r) = pb.se;
        sePlug(:, r) = pp.se;
        coverBoot(:, r) = pb.lower <= mu & mu <= pb.upper;
        coverPlug(:, r) = pp.lower <= mu & mu <= pp.upper;
    end
    save(fullfile(outdir, sprintf('predict_%d_%03d.mat', c, part)), 'design', 'n', 'levels', ...
         'mu', 'est', 'seBoot', 'sePlug', 'coverBoot', 'coverPlug', '-mat');
end
if isempty(varargin)
    mc_predict_table(outdir);
end
end
