function mc_predict_table(outdir)
%MC_PREDICT_TABLE  The prediction study's table from mc_predict's parts.
%   Per design and new row: the quantile of the row's true index of link 1,
%   the true mean, the Monte Carlo SD of the prediction, the mean standard
%   error (bootstrap, plug-in), the coverage of the 95% intervals with its
%   Monte Carlo standard error sqrt(c(1 - c)/R), and the rows that came
%   out NaN (neither counts as covered).
for c = 1:2
    files = dir(fullfile(outdir, sprintf('predict_%d_*.mat', c)));
    if isempty(files)
        continue;
    end
    est = []; sB = []; sP = []; cB = []; cP = [];
    for f = 1:numel(files)
        s = load(fullfile(outdir, files(f).name));
        est = [est, s.est]; %#ok<AGROW>
        sB = [sB, s.seBoot]; %#ok<AGROW>
        sP = [sP, s.sePlug]; %#ok<AGROW>
        cB = [cB, s.coverBoot]; %#ok<AGROW>
        cP = [cP, s.coverPlug]; %#ok<AGROW>
    end
    R = size(est, 2);
    fprintf('\nDesign ''%s'', n = %d, %d replicates\n', s.design, s.n, R);
    fprintf('| row at quantile | true mean | MC SD | mean se boot | mean se plug-in | cover boot | s.e. | cover plug-in | s.e. | NaN rows |\n');
    fprintf('|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n');
    for j = 1:size(est, 1)
        ok = ~isnan(est(j, :));
        b = mean(cB(j, :));
        p = mean(cP(j, :));
        fprintf('| %.2f | %.4f | %.4f | %.4f | %.4f | %.3f | %.3f | %.3f | %.3f | %d |\n', ...
                s.levels(j), s.mu(j), std(est(j, ok)), mean(sB(j, ok)), mean(sP(j, ok)), ...
                b, sqrt(b * (1 - b) / R), p, sqrt(p * (1 - p) / R), sum(~ok));
    end
end
end
