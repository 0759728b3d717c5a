function mc_robust_table(outdir)
%MC_ROBUST_TABLE  Table of the robust-error study from the saved parts.
%   Per parameter: the Monte Carlo SD of the estimate (with its standard
%   error SD/sqrt(2(R - 1))), the mean classical and robust standard errors
%   and their ratios to the SD, and the coverage of estimate -/+ 1.96 SE.
names = {'beta_1', 'beta_2', 'theta_1', 'theta_2', 'theta_3'};
for c = 1:2
    files = dir(fullfile(outdir, sprintf('robust_%d_*.mat', c)));
    if isempty(files)
        continue;
    end
    est = []; sr = []; sc = [];
    for f = 1:numel(files)
        s = load(fullfile(outdir, files(f).name));
        est = [est, s.est]; %#ok<AGROW>
        sr = [sr, s.seRobust]; %#ok<AGROW>
        sc = [sc, s.seClassical]; %#ok<AGROW>
    end
    R = size(est, 2);
    fprintf('\nDesign ''hetero'', n = %d, %d replicates\n', s.n, R);
    fprintf('| parameter | true | MC SD | s.e. of SD | mean SE classical | ratio | cover | mean SE robust | ratio | cover |\n');
    fprintf('|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n');
    for j = 1:size(est, 1)
        sd = std(est(j, :));
        t = s.truthVec(j);
        cc = mean(abs(est(j, :) - t) <= 1.96 * sc(j, :));
        cr = mean(abs(est(j, :) - t) <= 1.96 * sr(j, :));
        fprintf('| %s | %.4f | %.4f | %.4f | %.4f | %.3f | %.3f | %.4f | %.3f | %.3f |\n', ...
                names{j}, t, sd, sd / sqrt(2 * (R - 1)), mean(sc(j, :)), mean(sc(j, :)) / sd, ...
                cc, mean(sr(j, :)), mean(sr(j, :)) / sd, cr);
    end
end
end
