function test_validation_smoke()
% The band, robust-error, trimmed-test and prediction studies of
% validation/ run end to end on one replicate a cell and print their tables
% (the studies themselves are not run here).
here = fileparts(mfilename('fullpath'));
addpath(fullfile(here, '..', '..', 'validation'));
addpath(fullfile(here, '..', '..', 'matlab'));
warning('off', 'kavrel:fit:notConverged');
studies = {'mc_bands', 'mc_robust', 'mc_trim', 'mc_predict'};
for i = 1:numel(studies)
    out = tempname();
    cleanup = onCleanup(@() remove_folder(out));
    feval(studies{i}, 1, 1, out, 1);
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
