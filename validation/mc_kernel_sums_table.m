function mc_kernel_sums_table(outdir)
%MC_KERNEL_SUMS_TABLE  Table of mc_kernel_sums from the parts it saved.
%   Per cell: the samples, the fraction of them whose decision at the 5%
%   level (p <= 0.05) is the same with running and exact kernel sums with
%   its Monte Carlo standard error sqrt(f(1 - f)/R) (with f = 1 the
%   one-sided 95% lower bound 0.05^(1/R) instead), the largest |p
%   difference|, the largest relative difference of the statistic, both
%   rejection rates and the mean seconds of a test (one thread) in each
%   mode with their ratio; a last row pools every cell.
[cells, B] = mc_kernel_sums_cells();
decisions = zeros(0, 2);  % reject exact, reject running of every sample
pDiff = 0;
fprintf('zelmor_test, KernelSums ''running'' against ''exact'' on the same samples and draws, B = %d\n', B);
fprintf('| n | null | g_2(u) | c | samples | same decision at 5%% | s.e. (or 95%% lower bound) | largest abs p difference | largest rel. T difference | reject exact | reject running | s exact | s running | exact / running |\n');
fprintf('|---:|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n');
for i = 1:size(cells, 1)
    files = dir(fullfile(outdir, sprintf('kernel_sums_%02d_*.mat', i)));
    T = zeros(0, 2);
    p = zeros(0, 2);
    seconds = zeros(0, 2);
    for f = 1:numel(files)
        s = load(fullfile(outdir, files(f).name));
        T = [T; s.T]; %#ok<AGROW>
        p = [p; s.p]; %#ok<AGROW>
        seconds = [seconds; s.seconds]; %#ok<AGROW>
    end
    R = size(T, 1);
    if R == 0
        continue;
    end
    [n, null, c] = cells{i, 1:3};
    reject = p <= 0.05;
    same = mean(reject(:, 1) == reject(:, 2));
    if same == 1
        se = sprintf('>= %.3f', 0.05 ^ (1 / R));
    else
        se = sprintf('%.3f', sqrt(same * (1 - same) / R));
    end
    if strcmp(null, 'zero')
        form = 'c u';
    else
        form = 'u + c sin(pi u)';
    end
    decisions = [decisions; reject]; %#ok<AGROW>
    pDiff = max(pDiff, max(abs(p(:, 2) - p(:, 1))));
    relT = max(abs(T(:, 2) - T(:, 1)) ./ abs(T(:, 1)));
    time = mean(seconds, 1);
    fprintf('| %d | %s | %s | %.4g | %d | %.3f | %s | %.3g | %.2g | %.3f | %.3f | %.2f | %.2f | %.1f |\n', ...
            n, null, form, c, R, same, se, max(abs(p(:, 2) - p(:, 1))), relT, ...
            mean(reject(:, 1)), mean(reject(:, 2)), time(1), time(2), time(1) / time(2));
end
R = size(decisions, 1);
if R > 0
    same = mean(decisions(:, 1) == decisions(:, 2));
    if same == 1
        se = sprintf('>= %.3f', 0.05 ^ (1 / R));
    else
        se = sprintf('%.3f', sqrt(same * (1 - same) / R));
    end
    fprintf('| all | | | | %d | %.3f | %s | %.3g | | | | | | |\n', R, same, se, pDiff);
end
end
