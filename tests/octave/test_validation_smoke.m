function test_validation_smoke()
% The band, robust-error, trimmed-test, prediction, link-test power and
% kernel-sums studies of validation/ run end to end on one replicate a cell
% (two for the power study, on four of its cells: each statistic's
% warp-speed quantile needs more than one; the kernel-sums study on its
% first cell only) and print their tables (the studies themselves are not
% run here).
here = fileparts(mfilename('fullpath'));
addpath(fullfile(here, '..', '..', 'validation'));
addpath(fullfile(here, '..', '..', 'matlab'));
warning('off', 'kavrel:fit:notConverged');
studies = {'mc_bands', 'mc_robust', 'mc_trim', 'mc_predict', 'mc_power', 'mc_kernel_sums'};
extra = {{1}, {1}, {1}, {1}, {2, [1 2 7 8]}, {1, 1}};
for i = 1:numel(studies)
    out = tempname();
    cleanup = onCleanup(@() remove_folder(out));
    feval(studies{i}, 1, 1, out, extra{i}{:});
    text = evalc(sprintf('%s_table(''%s'')', studies{i}, out));
    assert(~isempty(strfind(text, '|---')), '%s: no table', studies{i});
    clear cleanup;
end
end

function remove_folder(out)
if exist(out, 'dir')
    rmdir(out, 's');
end
end
