function mc_starts_table(outdir)
%MC_STARTS_TABLE  Tables of the saved mc_starts parts in outdir.
%   Reaching the reference optimum: the default fit's sum at most
%   (1 + tol) times the best of the random starts, for tol = 1e-8, 1e-6
%   and 1e-4. Reordering: per sample the largest relative sum difference
%   and direction difference over its three reorderings.
files = dir(fullfile(outdir, 'starts_*.mat'));
designs = {};
for f = 1:numel(files)
    s = load(fullfile(outdir, files(f).name));
    if ~any(strcmp(designs, s.design))
        designs{end + 1} = s.design; %#ok<AGROW>
    end
end
share = @(hit) sprintf('%d (%.3f +- %.3f)', sum(hit), mean(hit), sqrt(mean(hit) * (1 - mean(hit)) / numel(hit)));
fprintf('Reaching the best of the random starts (count, share +- SE):\n\n');
fprintf('| design | samples | within 1e-8 | within 1e-6 | within 1e-4 | median excess | largest excess | knot counts | mean s per default fit |\n');
fprintf('|---|---:|---:|---:|---:|---:|---:|---|---:|\n');
recs = cell(1, numel(designs));
for i = 1:numel(designs)
    rec = [];
    for f = 1:numel(files)
        s = load(fullfile(outdir, files(f).name));
        if strcmp(s.design, designs{i})
            rec = [rec; s.rec]; %#ok<AGROW>
        end
    end
    recs{i} = rec;
    excess = (rec(:, 3) - rec(:, 4)) ./ rec(:, 4);
    kText = '';
    for K = unique(rec(:, 2))'
        kText = [kText sprintf('K=%d: %d ', K, sum(rec(:, 2) == K))]; %#ok<AGROW>
    end
    fprintf('| %s | %d | %s | %s | %s | %.2e | %.2e | %s| %.2f |\n', designs{i}, size(rec, 1), ...
            share(excess <= 1e-8), share(excess <= 1e-6), share(excess <= 1e-4), ...
            median(excess), max(excess), kText, mean(rec(:, 9)));
end
fprintf('\nReordering and sign changes of Z (three per sample; count of samples, share +- SE):\n\n');
fprintf('| design | samples | same K in all | sums within 1e-9 | within 1e-6 | within 1e-4 | directions within 1e-6 | within 1e-3 | largest sum difference | largest direction difference |\n');
fprintf('|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n');
for i = 1:numel(designs)
    rec = recs{i};
    fprintf('| %s | %d | %s | %s | %s | %s | %s | %s | %.2e | %.2e |\n', designs{i}, size(rec, 1), ...
            share(rec(:, 6) == 3), share(rec(:, 7) <= 1e-9), share(rec(:, 7) <= 1e-6), ...
            share(rec(:, 7) <= 1e-4), share(rec(:, 8) <= 1e-6), share(rec(:, 8) <= 1e-3), ...
            max(rec(:, 7)), max(rec(:, 8)));
end
end
