function mc_power_table(outdir, columns)
%MC_POWER_TABLE  Prints the tables of mc_power from the files in outdir.
%   mc_power_table(outdir, columns) prints only the methods in columns
%   (numbers of mc_power_cells' methods; default all).
%   One row per cell (design, n, null, c; c = 0 is the size): the rejection
%   rate at 5% of every method (warp-speed bootstrap, MC standard error
%   sqrt(r(1 - r)/M) in brackets), of the spline statistic's F
%   approximation and of the reference regression-spline F test; then the
%   size-adjusted power of every alternative cell (rejection when T exceeds
%   the 95% quantile of the T of its null cell, the same design and n:
%   the statistic's power at an exact 5% level, whatever its bootstrap's
%   size; for the F tests the 5% quantile of the null cell's p-values);
%   then the mean seconds per zelmor_test call (one replicate) of every method
%   (by default those that ran in some cell).
[cells, methods, ~] = mc_power_cells();
nm = size(methods, 1);
label = cell(1, nm);
for j = 1:nm
    label{j} = sprintf('%s/%s', methods{j, 1}, methods{j, 2});
    if ischar(methods{j, 3})
        label{j} = [label{j} '/' methods{j, 3}];
    elseif methods{j, 3}
        label{j} = [label{j} '/search'];
    end
    if strcmp(methods{j, 4}, 'repeat')
        label{j} = [label{j} '/knots'];
    end
end
runs = cell(size(cells, 1), 1);
ran = false(1, nm);
for i = 1:size(cells, 1)
    runs{i} = load_cell(outdir, i, nm);
    if ~isempty(runs{i})
        ran = ran | any(~isnan(runs{i}.T), 1);
    end
end
% By default the methods that ran in some cell.
cols = find(ran);
if nargin >= 2 && ~isempty(columns)
    cols = columns;
end
fprintf('Rejection rates at the 5%% level (warp-speed bootstrap; MC standard error in brackets)\n');
fprintf('| design | n | null | c | M |');
fprintf(' %s |', label{cols});
fprintf(' spline F approx. | reference F |\n');
fprintf('|---|---:|---|---:|---:|%s\n', repmat('---:|', 1, numel(cols) + 2));
cost = nan(size(cells, 1), nm);
for i = 1:size(cells, 1)
    if isempty(runs{i})
        continue;
    end
    T = runs{i}.T;
    Tstar = runs{i}.Tstar;
    seconds = runs{i}.seconds;
    pF = runs{i}.pF;
    pRef = runs{i}.pRef;
    M = size(T, 1);
    fprintf('| %s | %d | %s | %.4g | %d |', cells{i, 1}, cells{i, 2}, cells{i, 3}, cells{i, 4}, M);
    for j = cols
        if all(isnan(T(:, j)))
            fprintf(' - |');
            continue;
        end
        crit = upper_quantile(Tstar(:, j), 0.95);
        fprintf(' %s |', rate_text(mean(T(:, j) > crit), M));
    end
    fprintf(' %s | %s |\n', p_text(pF, 0.05, M), p_text(pRef, 0.05, M));
    cost(i, :) = mean(seconds, 1);
end
fprintf('\nSize-adjusted power at 5%% (critical values from the null cell of the same design and n)\n');
fprintf('| design | n | null | c | M |');
fprintf(' %s |', label{cols});
fprintf(' spline F approx. | reference F |\n');
fprintf('|---|---:|---|---:|---:|%s\n', repmat('---:|', 1, numel(cols) + 2));
for i = 1:size(cells, 1)
    if cells{i, 4} == 0 || isempty(runs{i})
        continue;
    end
    k = find(strcmp(cells(:, 1), cells{i, 1}) & [cells{:, 2}]' == cells{i, 2} & ...
             strcmp(cells(:, 3), cells{i, 3}) & [cells{:, 4}]' == 0, 1);
    if isempty(runs{k})
        continue;
    end
    a = runs{i};
    z = runs{k};
    M = size(a.T, 1);
    fprintf('| %s | %d | %s | %.4g | %d |', cells{i, 1}, cells{i, 2}, cells{i, 3}, cells{i, 4}, M);
    for j = cols
        if all(isnan(a.T(:, j))) || all(isnan(z.T(:, j)))
            fprintf(' - |');
            continue;
        end
        crit = upper_quantile(z.T(:, j), 0.95);
        fprintf(' %s |', rate_text(mean(a.T(:, j) > crit), M));
    end
    fprintf(' %s | %s |\n', p_text(a.pF, -upper_quantile(-z.pF, 0.95), M), ...
            p_text(a.pRef, -upper_quantile(-z.pRef, 0.95), M));
end
fprintf('\nMean seconds per zelmor_test call with one replicate (observed test + 1 replicate)\n');
fprintf('| design | n |');
fprintf(' %s |', label{cols});
fprintf('\n|---|---:|%s\n', repmat('---:|', 1, numel(cols)));
keys = unique(cellfun(@(d, n) sprintf('%s %05d', d, n), cells(:, 1), cells(:, 2), ...
                      'UniformOutput', false));
for k = 1:numel(keys)
    rows = strcmp(cellfun(@(d, n) sprintf('%s %05d', d, n), cells(:, 1), cells(:, 2), ...
                          'UniformOutput', false), keys{k});
    parts = strsplit(keys{k}, ' ');
    fprintf('| %s | %d |', parts{1}, str2double(parts{2}));
    c = cost(rows, :);
    for j = cols
        v = c(~isnan(c(:, j)), j);
        if isempty(v)
            fprintf(' - |');
        else
            fprintf(' %.3f |', mean(v));
        end
    end
    fprintf('\n');
end
end

function s = load_cell(outdir, i, nm)
% Every file of cell i, rows joined, the method columns padded to nm with
% NaN (files of a study with fewer methods); [] when there is none.
files = dir(fullfile(outdir, sprintf('power_%02d_*.mat', i)));
s = [];
if isempty(files)
    return;
end
s = struct('T', [], 'Tstar', [], 'seconds', [], 'pF', [], 'pRef', []);
for f = 1:numel(files)
    v = load(fullfile(outdir, files(f).name));
    pad = nan(size(v.T, 1), nm - size(v.T, 2));
    s.T = [s.T; v.T, pad];
    s.Tstar = [s.Tstar; v.Tstar, pad];
    s.seconds = [s.seconds; v.seconds, pad];
    s.pF = [s.pF; v.pF];
    s.pRef = [s.pRef; v.pRef];
end
end

function q = upper_quantile(v, level)
% The order statistic ceil(level * M) of the M finite values (NaN counts as +inf).
v = sort(v(:));
v(isnan(v)) = inf;
q = v(max(1, ceil(level * numel(v))));
end

function s = p_text(p, level, M)
% The share of p-values below level; - when none was computed (the spline
% F approximation comes with method 3 only).
if all(isnan(p))
    s = '-';
else
    s = rate_text(mean(p < level), M);
end
end

function s = rate_text(r, M)
s = sprintf('%.3f (%.3f)', r, sqrt(r * (1 - r) / M));
end
