function mc_starts(varargin)
%MC_STARTS  Monte Carlo check of kavrel_fit's default start set.
%   mc_starts() runs every sample in this process and prints the tables.
%   mc_starts(part, parts, outdir) runs samples part, part + parts, ... and
%   saves them in outdir (validation/run_parallel.sh starts the parts in
%   parallel processes and then calls mc_starts_table(outdir)).
%
%   Designs (vc_data), n = 500, 100 samples each: 'varying' (p = 3, q = 2,
%   the README's model) and 'wide' (p = 5, q = 3). For every sample:
%   1. kavrel_fit with its defaults (start level 2, knots 1..6 by BIC);
%   2. 1000 random starts (directions uniform on the sphere, one per link)
%      fitted with the plug-in at the chosen knot count; the best finite sum
%      among them is the reference optimum, and the default fit reaches it
%      when its sum is within 1e-8 (relative) of it or below;
%   3. three reorderings with sign changes of the columns of Z: the same
%      knot count, the sum within 1e-9 relative and the directions, mapped
%      back, within 1e-6.
%   Sums are those the plug-in ranks (Est_Newton's return) for the random
%   starts and the default fit alike.
[part, parts, outdir] = study_inputs(varargin, []);
warning('off', 'kavrel:fit:notConverged');
n = 500;
reps = 100;
randomStarts = 1000;
designs = {'varying', 'wide'};
for i = 1:numel(designs)
    mine = part:parts:reps;
    % Columns: seed, K, default sum, best random sum, random sums finite,
    % orders with the same K, largest relative sum difference, largest
    % direction difference, seconds of the default fit.
    rec = zeros(numel(mine), 9);
    for r = 1:numel(mine)
        seed = mine(r);
        [y, X, Z, W] = vc_data(n, seed, designs{i});
        data = [y X Z W];
        p = size(Z, 2); q = size(W, 2); d = size(X, 2);
        tic;
        fit = kavrel_fit(y, X, Z, W);
        seconds = toc;
        K = fit.K;
        final = search_call(data, fit.options.Start, K, p, d, q, struct());
        state = 7 + 1000 * seed + 100000 * i;
        [starts, state] = random_directions(p, q, randomStarts, state);
        rand_ = search_call(data, ones(p, q), K, p, d, q, struct('Starts', starts));
        sums = rand_.StartRss;
        best = min(sums(isfinite(sums)));
        sameK = 0; relRss = 0; dirErr = 0;
        for t = 1:3
            [u, state] = draw_uniforms(2 * p, state);
            [~, perm] = sort(u(1:p));
            sgn = 2 * (u(p + 1:end)' > 0.5) - 1;
            fz = kavrel_fit(y, X, Z(:, perm) .* repmat(sgn(:)', n, 1), W);
            back = zeros(p, q);
            back(perm, :) = fz.theta .* repmat(sgn(:), 1, q);
            back = back .* repmat(sign(back(1, :)), p, 1);
            sameK = sameK + (fz.K == K);
            relRss = max(relRss, abs(fz.rss - fit.rss) / fit.rss);
            dirErr = max(dirErr, max(abs(back(:) - fit.theta(:))));
        end
        rec(r, :) = [seed, K, final.Rss, best, sum(isfinite(sums)), sameK, relRss, dirErr, seconds];
    end
    design = designs{i}; %#ok<NASGU>
    save(fullfile(outdir, sprintf('starts_%s_%03d.mat', designs{i}, part)), ...
         'rec', 'design', 'n', 'randomStarts', '-mat');
end
if isempty(varargin)
    mc_starts_table(outdir);
end
end

function dg = search_call(data, theta0, K, p, d, q, options)
% One plug-in fit at K knots (no knot selection, cheapest kernel settings);
% returns its diagnostics struct.
out = cell(1, 9);
[out{:}] = kavrel(data, theta0, zeros(1, q), K, [p d 4 K q], ones(1, q), ones(1, q), ...
                  [1 0 0 0], 1e-6, 50, 0, 0, options);
dg = out{9};
end

function [S, state] = random_directions(p, q, count, state)
% count starts, every direction uniform on the unit sphere (normal vectors
% scaled to unit length).
[z, state] = draw_normals(p * q * count, state);
S = reshape(z, p, q, count);
for s = 1:count
    for k = 1:q
        S(:, k, s) = S(:, k, s) / norm(S(:, k, s));
    end
end
end
