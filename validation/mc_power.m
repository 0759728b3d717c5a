function mc_power(varargin)
%MC_POWER  Size and power of zelmor_test's statistics and bootstrap residuals.
%   mc_power() runs every cell in this process and prints the table;
%   mc_power(part, parts, outdir[, M[, cellrange[, methodrange]]]) runs
%   samples part, part + parts, ... of M (default 400) of the cells in
%   cellrange (default all) with the methods in methodrange (default all;
%   the others are NaN) into outdir (see validation/run_parallel.sh).
%
%   Per sample (power_data, cells of mc_power_cells): one kavrel_fit with
%   its defaults (data-driven multistart, knots by BIC), then zelmor_test
%   with that fit for every method {Statistic, Residuals, Search,
%   KnotChoice} with one
%   two-point wild replicate (warp speed: reject when T_i exceeds the 95%
%   quantile of the cell's T*_1..T*_M); the spline statistic's F
%   approximation (p < 0.05); and the reference regression-spline F test
%   (y on X, X.*w, a cubic regression spline in the fit's index 1 and w
%   times one in its index 2, 6 df each, against the same with w's spline
%   restricted), at the fit's directions. The seconds of each test are kept.
%   The environment variable STUDY_THREADS, when set, is the Threads of the
%   fit and of every test (the bits do not depend on it).
[part, parts, outdir, M] = study_inputs(varargin, []);
[cells, methods, M0] = mc_power_cells();
if isempty(M)
    M = M0;
end
range = 1:size(cells, 1);
if numel(varargin) >= 5 && ~isempty(varargin{5})
    range = varargin{5};
end
chosen = 1:size(methods, 1);
if numel(varargin) >= 6
    chosen = varargin{6};
end
threads = str2double(getenv('STUDY_THREADS'));
if isnan(threads)
    threads = [];
end
for i = range
    file = fullfile(outdir, sprintf('power_%02d_%03d.mat', i, part));
    if exist(file, 'file')
        continue;
    end
    mine = part:parts:M;
    nm = size(methods, 1);
    T = nan(numel(mine), nm);
    Tstar = nan(numel(mine), nm);
    seconds = nan(numel(mine), nm);
    pF = nan(numel(mine), 1);
    pRef = nan(numel(mine), 1);
    [design, n, null, c] = cells{i, :};
    for r = 1:numel(mine)
        seed = 1000 * i + mine(r);
        [y, X, Z, W] = power_data(n, seed, design, null, c);
        fit = kavrel_fit(y, X, Z, W, 'Bands', 'plugin', 'Threads', threads);
        for j = chosen
            t0 = tic;
            res = zelmor_test(y, X, Z, W, 'Fit', fit, 'Null', null, 'Bootstrap', 1, ...
                              'Statistic', methods{j, 1}, 'Residuals', methods{j, 2}, ...
                              'Search', methods{j, 3}, 'KnotChoice', methods{j, 4}, ...
                              'Display', 'off', 'Threads', threads);
            seconds(r, j) = toc(t0);
            T(r, j) = res.statistic;
            Tstar(r, j) = res.bootstat(1);
            if j == 3
                pF(r) = res.pvalueF;
            end
        end
        pRef(r) = reference_test(y, X, Z, W, fit, null);
    end
    save(file, 'T', 'Tstar', 'seconds', 'pF', 'pRef', '-mat');
end
if isempty(varargin)
    mc_power_table(outdir);
end
end

function p = reference_test(y, X, Z, W, fit, null)
% Regression-spline F test at the fit's directions.
U = Z * fit.theta;
w = W(:, 2);
B1 = cubic_basis(U(:, 1));
B2 = cubic_basis(U(:, 2));
base = [X, X .* repmat(w, 1, size(X, 2)), B1];
D1 = [base, repmat(w, 1, size(B2, 2)) .* B2];
switch null
    case 'zero'
        D0 = base;
    case 'constant'
        D0 = [base, w];
    otherwise
        D0 = [base, w, w .* U(:, 2)];
end
rss = @(D) sum((y - D * (D \ y)) .^ 2);
rss1 = rss(D1);
rss0 = rss(D0);
df1 = rank(D1) - rank(D0);
df2 = numel(y) - rank(D1);
F = ((rss0 - rss1) / df1) / (rss1 / df2);
p = betainc(df2 / (df2 + df1 * F), df2 / 2, df1 / 2);
end

function B = cubic_basis(u)
% Cubic regression spline with 6 df: 1, u, u^2, u^3 and (u - k)^3_+ at the terciles.
k = sort(u);
k = k(round(numel(u) * [1 2] / 3));
B = [ones(size(u)), u, u .^ 2, u .^ 3, max(u - k(1), 0) .^ 3, max(u - k(2), 0) .^ 3];
end
