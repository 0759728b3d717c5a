function mc_power_table(outdir)
%MC_POWER_TABLE  Prints the tables of mc_power from the files in outdir.
%   One row per cell (design, n, null, c; c = 0 is the size): the rejection
%   rate at 5% of every method (warp-speed bootstrap, MC standard error
%   sqrt(r(1 - r)/M) in brackets), of the spline statistic's F
%   approximation and of the reference regression-spline F test; then the
%   mean seconds per zelmor_test call (one replicate) of every method.
[cells, methods, ~] = mc_power_cells();
nm = size(methods, 1);
label = cell(1, nm);
for j = 1:nm
    label{j} = sprintf('%s/%s', methods{j, 1}, methods{j, 2});
    if methods{j, 3}
        label{j} = [label{j} '/search'];
    end
end
fprintf('Rejection rates at the 5%% level (warp-speed bootstrap; MC standard error in brackets)\n');
fprintf('| design | n | null | c | M |');
fprintf(' %s |', label{:});
fprintf(' spline F approx. | reference F |\n');
fprintf('|---|---:|---|---:|---:|%s\n', repmat('---:|', 1, nm + 2));
cost = nan(size(cells, 1), nm);
for i = 1:size(cells, 1)
    files = dir(fullfile(outdir, sprintf('power_%02d_*.mat', i)));
    if isempty(files)
        continue;
    end
    T = [];
    Tstar = [];
    seconds = [];
    pF = [];
    pRef = [];
    for f = 1:numel(files)
        s = load(fullfile(outdir, files(f).name));
        T = [T; s.T]; %#ok<AGROW>
        Tstar = [Tstar; s.Tstar]; %#ok<AGROW>
        seconds = [seconds; s.seconds]; %#ok<AGROW>
        pF = [pF; s.pF]; %#ok<AGROW>
        pRef = [pRef; s.pRef]; %#ok<AGROW>
    end
    M = size(T, 1);
    fprintf('| %s | %d | %s | %.4g | %d |', cells{i, 1}, cells{i, 2}, cells{i, 3}, cells{i, 4}, M);
    for j = 1:nm
        if all(isnan(T(:, j)))
            fprintf(' - |');
            continue;
        end
        crit = upper_quantile(Tstar(:, j), 0.95);
        fprintf(' %s |', rate_text(mean(T(:, j) > crit), M));
    end
    fprintf(' %s | %s |\n', rate_text(mean(pF < 0.05), M), rate_text(mean(pRef < 0.05), M));
    cost(i, :) = mean(seconds, 1);
end
fprintf('\nMean seconds per zelmor_test call with one replicate (observed test + 1 replicate)\n');
fprintf('| design | n |');
fprintf(' %s |', label{:});
fprintf('\n|---|---:|%s\n', repmat('---:|', 1, nm));
keys = unique(cellfun(@(d, n) sprintf('%s %05d', d, n), cells(:, 1), cells(:, 2), ...
                      'UniformOutput', false));
for k = 1:numel(keys)
    rows = strcmp(cellfun(@(d, n) sprintf('%s %05d', d, n), cells(:, 1), cells(:, 2), ...
                          'UniformOutput', false), keys{k});
    parts = strsplit(keys{k}, ' ');
    fprintf('| %s | %d |', parts{1}, str2double(parts{2}));
    c = cost(rows, :);
    for j = 1:nm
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

function q = upper_quantile(v, level)
% The order statistic ceil(level * M) of the M finite values (NaN counts as +inf).
v = sort(v(:));
v(isnan(v)) = inf;
q = v(max(1, ceil(level * numel(v))));
end

function s = rate_text(r, M)
s = sprintf('%.3f (%.3f)', r, sqrt(r * (1 - r) / M));
end
