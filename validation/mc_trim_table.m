function mc_trim_table(outdir)
%MC_TRIM_TABLE  Table of the test study from the parts that mc_trim saved.
%   Rejection rates at 5% (warp-speed critical value: the 95% quantile of the
%   cell's bootstrap statistics) with Monte Carlo standard errors
%   sqrt(r(1 - r)/R), trimmed (zelmor_test's default) and untrimmed, and
%   the mean number of observations the trimmed statistic left out.
cells = mc_trim_cells();
fprintf('| null | g_2(u) | c | n | samples | reject trimmed | s.e. | reject untrimmed | s.e. | T < 0 trimmed | T < 0 untrimmed | mean rows left out | samples with rows left out |\n');
fprintf('|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n');
for c = 1:size(cells, 1)
    files = dir(fullfile(outdir, sprintf('trim_%d_*.mat', c)));
    if isempty(files)
        continue;
    end
    T = []; Ts = []; left = [];
    for f = 1:numel(files)
        s = load(fullfile(outdir, files(f).name));
        T = [T; s.T]; %#ok<AGROW>
        Ts = [Ts; s.Tstar]; %#ok<AGROW>
        left = [left; s.left]; %#ok<AGROW>
    end
    R = size(T, 1);
    rate = zeros(1, 2);
    for t = 1:2
        v = sort(Ts(:, t));
        crit = v(ceil(0.95 * R));
        rate(t) = mean(T(:, t) > crit);
    end
    if strcmp(s.null, 'linear')
        form = 'u + c u^2';
    else
        form = '0.3 + c u';
    end
    se = sqrt(rate .* (1 - rate) / R);
    fprintf('| %s | %s | %g | %d | %d | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.2f | %.3f |\n', ...
            s.null, form, s.coef, s.n, R, rate(1), se(1), rate(2), se(2), mean(T(:, 1) < 0), ...
            mean(T(:, 2) < 0), mean(left), mean(left > 0));
end
end
