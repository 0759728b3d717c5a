function mc_robust(varargin)
%MC_ROBUST  Monte Carlo check of the robust standard errors of kavrel_fit.
%   mc_robust() runs every replicate here and prints the table;
%   mc_robust(part, parts, outdir) runs replicates part, part + parts, ...
%   and saves them (validation/run_parallel.sh mc_robust MEXDIR).
%
%   Design 'hetero' of bands_data (q = 1, correlated covariates, noise sd
%   proportional to 0.4 + 1.2 |Z_1|), n = 500 and 2000, 400 replicates a
%   cell. One fit per replicate (Start = the true directions, knots by BIC
%   among 1..6, 'Bands' 'plugin'), its covariance both 'profile'
%   (classical) and 'robust' (the same fit: the same start and knot count).
[part, parts, outdir, reps] = study_inputs(varargin, 400);  % replicates a cell by default
sizes = [500 2000];
for c = 1:numel(sizes)
    n = sizes(c);
    mine = part:parts:reps;
    est = [];
    seClassical = [];
    seRobust = [];
    for r = 1:numel(mine)
        [y, X, Z, W, truth] = bands_data(n, 5000 * c + mine(r), 'hetero');
        rob = kavrel_fit(y, X, Z, W, 'Start', truth.theta, 'Bands', 'plugin', ...
                         'Covariance', 'robust');
        cls = kavrel_fit(y, X, Z, W, 'Start', truth.theta, 'Knots', rob.K, ...
                         'Bands', 'plugin', 'Covariance', 'profile');
        est(:, r) = [rob.beta(:); rob.theta(:)]; %#ok<AGROW>
        seRobust(:, r) = [rob.se_beta(:); rob.se_theta(:)]; %#ok<AGROW>
        seClassical(:, r) = [cls.se_beta(:); cls.se_theta(:)]; %#ok<AGROW>
    end
    truthVec = [truth.beta(:); truth.theta(:)]; %#ok<NASGU>
    save(fullfile(outdir, sprintf('robust_%d_%03d.mat', c, part)), 'n', 'est', 'seRobust', ...
         'seClassical', 'truthVec', '-mat');
end
if isempty(varargin)
    mc_robust_table(outdir);
end
end
