function mc_se_table(outdir)
%MC_SE_TABLE  Prints the table of mc_se from its saved parts in outdir.
designs = {'single', 'varying'};
for i = 1:numel(designs)
    files = dir(fullfile(outdir, sprintf('se_%s_*.mat', designs{i})));
    est = [];
    se = [];
    sep = [];
    K = [];
    for f = 1:numel(files)
        s = load(fullfile(outdir, files(f).name));
        est = [est, s.est]; %#ok<AGROW>
        se = [se, s.se]; %#ok<AGROW>
        sep = [sep, s.sep]; %#ok<AGROW>
        K = [K; s.K]; %#ok<AGROW>
        truthVec = s.truthVec;
        n = s.n;
    end
    [rows, reps] = size(est);
    q = 1 + strcmp(designs{i}, 'varying');
    d = 2;
    p = 3;
    names = cell(rows, 1);
    for k = 1:q
        for j = 1:d
            names{(k - 1) * d + j} = sprintf('beta_%d(%d)', k, j);
        end
        for l = 1:p
            names{d * q + (k - 1) * p + l} = sprintf('theta_%d(%d)', k, l);
        end
    end
    sd = std(est, 0, 2);
    mse = mean(se, 2);
    msep = mean(sep, 2);
    dev = abs(est - repmat(truthVec, 1, reps));
    cover = mean(dev <= 1.959964 * se, 2);
    coverp = mean(dev <= 1.959964 * sep, 2);
    used = unique(K(:))';
    knotText = strjoin(arrayfun(@(k) sprintf('K=%d: %d', k, sum(K == k)), used, ...
                                'UniformOutput', false), ', ');
    fprintf('\nDesign ''%s'' (q = %d), n = %d, %d replicates; knots chosen: %s\n', ...
            designs{i}, q, n, reps, knotText);
    fprintf(['| parameter | true | mean estimate | empirical SD | mean SE plugin | SE/SD | coverage | within 20%% ' ...
             '| mean SE profile | SE/SD | coverage | within 20%% |\n']);
    fprintf('|---|---:|---:|---:|---:|---:|---:|:---:|---:|---:|---:|:---:|\n');
    for r = 1:rows
        ratio = mse(r) / sd(r);
        ratiop = msep(r) / sd(r);
        fprintf('| %s | %.4f | %.4f | %.4f | %.4f | %.3f | %.3f | %s | %.4f | %.3f | %.3f | %s |\n', ...
                names{r}, truthVec(r), mean(est(r, :)), sd(r), mse(r), ratio, cover(r), ...
                yes_no(abs(ratio - 1) <= 0.2), msep(r), ratiop, coverp(r), yes_no(abs(ratiop - 1) <= 0.2));
    end
end
end

function s = yes_no(ok)
if ok
    s = 'yes';
else
    s = 'no';
end
end
