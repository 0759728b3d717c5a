function mc_bands_table(outdir)
%MC_BANDS_TABLE  Tables of the band study from the parts that mc_bands saved.
%   Per cell and point: the true link, the Monte Carlo SD of the estimate,
%   the mean bootstrap and plug-in sd, and the coverage of the pointwise
%   95% bands with its Monte Carlo standard error sqrt(c(1-c)/R); then the
%   coverage of the simultaneous band over the central 80% of the grid.
for c = 1:4
    files = dir(fullfile(outdir, sprintf('bands_%d_*.mat', c)));
    if isempty(files)
        continue;
    end
    est = []; sdB = []; sdP = []; cB = []; cP = []; cS = []; cBs = []; cSs = []; K = [];
    for f = 1:numel(files)
        s = load(fullfile(outdir, files(f).name));
        est = cat(3, est, s.est);
        sdB = cat(3, sdB, s.sdBoot);
        sdP = cat(3, sdP, s.sdPlug);
        cB = cat(3, cB, s.coverBoot);
        cP = cat(3, cP, s.coverPlug);
        cS = [cS, s.coverSim]; %#ok<AGROW>
        cBs = cat(3, cBs, s.coverShift);
        cSs = [cSs, s.coverSimShift]; %#ok<AGROW>
        K = [K; s.K]; %#ok<AGROW>
    end
    R = size(est, 3);
    q = size(est, 2);
    fprintf('\nDesign ''%s'', n = %d, %d replicates (B = 199 each); knots chosen: %s\n', ...
            s.design, s.n, R, knot_counts(K));
    fprintf('| link | u | g(u) | MC SD | mean sd boot | mean sd plug-in | cover boot | s.e. | cover plug-in | s.e. | cover boot, bias-moved | s.e. |\n');
    fprintf('|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n');
    for k = 1:q
        for j = 1:size(est, 1)
            e = squeeze(est(j, k, :));
            b = mean(squeeze(cB(j, k, :)));
            pl = mean(squeeze(cP(j, k, :)));
            bs = mean(squeeze(cBs(j, k, :)));
            fprintf('| %d | %.3f | %.4f | %.4f | %.4f | %.4f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f |\n', ...
                    k, s.u0(j, k), s.truthAt(j, k), std(e), mean(squeeze(sdB(j, k, :))), ...
                    mean(squeeze(sdP(j, k, :))), b, sqrt(b * (1 - b) / R), pl, ...
                    sqrt(pl * (1 - pl) / R), bs, sqrt(bs * (1 - bs) / R));
        end
    end
    fprintf('\n');
    for k = 1:q
        v = mean(cS(k, :));
        w = mean(cSs(k, :));
        fprintf(['simultaneous band, link %d, central 80%% of the grid: coverage %.3f (s.e. %.3f); ' ...
                 'bias-moved %.3f (s.e. %.3f)\n'], k, v, sqrt(v * (1 - v) / R), w, sqrt(w * (1 - w) / R));
    end
end
end

function s = knot_counts(K)
u = unique(K);
parts = cell(1, numel(u));
for i = 1:numel(u)
    parts{i} = sprintf('K=%d: %d', u(i), sum(K == u(i)));
end
s = strjoin(parts, ', ');
end
