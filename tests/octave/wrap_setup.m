function [restoreDir, y, X, Z, W, truth, n, data, p, q, d] = wrap_setup(n, seed)
% Common start of the wrapper tests: the wrappers of matlab/ on the path, the
% working folder moved to tests/octave until restoreDir is cleared (the help
% stubs kavrel.m and zelmor.m of the repository root would shadow the
% plug-ins if the tests ran from there), and the 'two' data of
% wrap_testdata(n, seed) with data = [y X Z W] and its sizes.
here = fileparts(mfilename('fullpath'));
addpath(fullfile(here, '..', '..', 'matlab'));
startDir = cd(here);
restoreDir = onCleanup(@() cd(startDir));

[y, X, Z, W, truth] = wrap_testdata(n, seed, 'two');
n = numel(y);
data = [y X Z W];
[p, q] = size(truth.theta);
d = size(X, 2);
end
