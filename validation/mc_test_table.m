function mc_test_table(outdir)
%MC_TEST_TABLE  Prints the table of mc_test from its saved parts in outdir.
[cells, n, M] = mc_test_cells();
fprintf('\nzelmor_test at the 5%% level, n = %d, warp-speed bootstrap, %d samples per cell\n', n, M);
fprintf('| null | second link g_2(u) | c | start | rejection rate | MC std. error | critical value |\n');
fprintf('|---|---|---:|---|---:|---:|---:|\n');
forms = struct('linear', 'u + c u^2', 'zero', 'c u');
for i = 1:size(cells, 1)
    files = dir(fullfile(outdir, sprintf('test_%02d_*.mat', i)));
    T = [];
    Tstar = [];
    for f = 1:numel(files)
        s = load(fullfile(outdir, files(f).name));
        T = [T; s.T]; %#ok<AGROW>
        Tstar = [Tstar; s.Tstar]; %#ok<AGROW>
    end
    sorted = sort(Tstar);
    cv = sorted(ceil(0.95 * numel(sorted)));
    rate = mean(T > cv);
    fprintf('| %s | %s | %g | %s | %.3f | %.3f | %.4g |\n', cells{i, 1}, forms.(cells{i, 1}), ...
            cells{i, 2}, cells{i, 3}, rate, sqrt(rate * (1 - rate) / numel(T)), cv);
end
end
