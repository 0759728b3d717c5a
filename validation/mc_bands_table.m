function mc_bands_table(outdir)
%MC_BANDS_TABLE  Tables of the band study from the parts that mc_bands saved.
%   Per cell and point: the true link, the Monte Carlo SD of the estimate,
%   the mean bootstrap and plug-in sd, and the coverage of the pointwise
%   95% bands with its Monte Carlo standard error sqrt(c(1-c)/R); then the
%   coverage of the simultaneous band over the central 80% of the grid.
%   Two columns split a shortfall of the bootstrap band into its causes:
%   the estimate's bias in units of its Monte Carlo SD, b = (mean - g)/SD,
%   and the coverage a normal estimate with that bias and the band's mean
%   sd ratio r = sd boot / SD would give, Phi(z r - b) - Phi(-z r - b).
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
    fprintf('| link | u | g(u) | MC SD | mean sd boot | mean sd plug-in | cover boot | s.e. | cover plug-in | s.e. | cover boot, bias-moved | s.e. | bias / MC SD | normal coverage from sd ratio and bias |\n');
    fprintf('|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n');
    z = sqrt(2) * erfinv(0.95);
    Phi = @(x) 0.5 * erfc(-x / sqrt(2));
    for k = 1:q
        for j = 1:size(est, 1)
            e = squeeze(est(j, k, :));
            b = mean(squeeze(cB(j, k, :)));
            pl = mean(squeeze(cP(j, k, :)));
            bs = mean(squeeze(cBs(j, k, :)));
            sdMean = mean(squeeze(sdB(j, k, :)));
            biasSd = (mean(e) - s.truthAt(j, k)) / std(e);
            ratio = sdMean / std(e);
            expected = Phi(z * ratio - biasSd) - Phi(-z * ratio - biasSd);
            fprintf('| %d | %.3f | %.4f | %.4f | %.4f | %.4f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.2f | %.3f |\n', ...
                    k, s.u0(j, k), s.truthAt(j, k), std(e), sdMean, ...
                    mean(squeeze(sdP(j, k, :))), b, sqrt(b * (1 - b) / R), pl, ...
                    sqrt(pl * (1 - pl) / R), bs, sqrt(bs * (1 - bs) / R), biasSd, expected);
        end
    end
    fprintf('\n');
    for k = 1:q
        v = mean(cS(k, :));
        w = mean(cSs(k, :));
        fprintf(['simultaneous band, link %d, central 80%% of the grid: coverage %.3f (s.e. %.3f); ' ...
                 'bias-moved %.3f (s.e. %.3f)\n'], k, v, sqrt(v * (1 - v) / R), w, sqrt(w * (1 - w) / R));
    end
    % The bootstrap holds K at its observed value: coverage split by the K
    % that BIC chose shows how much the knot choice matters.
    for k = 1:q
        parts = {};
        for Kv = unique(K)'
            rows = K == Kv;
            if sum(rows) < 20
                continue;
            end
            pw = mean(mean(squeeze(cB(:, k, rows)), 1));
            sm = mean(cS(k, rows));
            parts{end + 1} = sprintf('K=%d (%d samples): pointwise %.3f, simultaneous %.3f', ...
                                     Kv, sum(rows), pw, sm); %#ok<AGROW>
        end
        fprintf('link %d by chosen K: %s\n', k, strjoin(parts, '; '));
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
