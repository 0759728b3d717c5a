function mc_se(varargin)
%MC_SE  Monte Carlo check of the standard errors of kavrel_fit at n = 400.
%   mc_se() runs every replicate in this process and prints the table.
%   mc_se(part, parts, outdir) runs replicates part, part + parts, ... and
%   saves them in outdir (validation/run_parallel.sh starts the parts in
%   parallel processes and then calls mc_se_table(outdir)).
%
%   Designs (vc_data): 'single' (q = 1, W = 1) and 'varying' (q = 2,
%   W = [1, w]), p = 3, d = 2, 1000 replicates each, kavrel_fit with its
%   defaults (data-driven start, knots by BIC among 1..6). For every entry
%   of beta and theta the table compares the empirical standard deviation
%   of the estimates with the mean standard error, for both choices of
%   the option Covariance ('plugin' and 'profile', the default), and
%   gives the coverage of the normal 95% interval estimate -/+ 1.96 SE.
[part, parts, outdir] = study_inputs(varargin, []);
n = 400;
reps = 1000;
designs = {'single', 'varying'};
for i = 1:numel(designs)
    mine = part:parts:reps;
    est = [];
    se = [];
    sep = [];
    K = zeros(numel(mine), 1);
    for r = 1:numel(mine)
        [y, X, Z, W, truth] = vc_data(n, mine(r), designs{i});
        fit = kavrel_fit(y, X, Z, W, 'Covariance', 'plugin');
        % The same fit (same start, the chosen knot count) with the
        % profile cross-product matrix.
        prof = kavrel_fit(y, X, Z, W, 'Start', fit.options.Start, 'Knots', fit.K, ...
                          'Covariance', 'profile');
        est(:, r) = [fit.beta(:); fit.theta(:)]; %#ok<AGROW>
        se(:, r) = [fit.se_beta(:); fit.se_theta(:)]; %#ok<AGROW>
        sep(:, r) = [prof.se_beta(:); prof.se_theta(:)]; %#ok<AGROW>
        K(r) = fit.K;
    end
    truthVec = [truth.beta(:); truth.theta(:)]; %#ok<NASGU>
    design = designs{i}; %#ok<NASGU>
    save(fullfile(outdir, sprintf('se_%s_%03d.mat', designs{i}, part)), ...
         'est', 'se', 'sep', 'K', 'truthVec', 'design', 'n', '-mat');
end
if isempty(varargin)
    mc_se_table(outdir);
end
end
