function bench_zelmor_running(mexdir, B, n, exactToo)
%BENCH_ZELMOR_RUNNING  Times zelmor_test with 'KernelSums' 'running'.
%   bench_zelmor_running(MEXDIR, B, N, EXACTTOO) with the folder of the built
%   plug-ins (default build/release/octave of this tree); data as
%   bench_zelmor_test (p = 2, d = 1, q = 2, null 'linear' on the last link,
%   the fit given). Prints the running-sums test's time and p-value and,
%   with EXACTTOO true, the exact test's, the largest relative difference of
%   the statistics and whether the p-values agree.
%
%   octave-cli --eval \
%     "addpath([pwd '/bench']); bench_zelmor_running([], 199, 1e5, false)"
here = fileparts(mfilename('fullpath'));
if nargin < 1 || isempty(mexdir)
    mexdir = fullfile(here, '..', 'build', 'release', 'octave');
end
if nargin < 2
    B = 199;
end
if nargin < 3
    n = 1e5;
end
if nargin < 4
    exactToo = false;
end
addpath(mexdir);
addpath(fullfile(here, '..', 'matlab'));
[y, x, Z, W] = bench_link_data(n);
fprintf('zelmor_test, KernelSums running: n = %d, B = %d, %d cores\n', n, B, nproc());
tic;
fit = kavrel_fit(y, x, Z, W, 'Knots', 3, 'Start', [0.8 0.6; 0.6 0.8]);
fprintf('fit: %.2f s\n', toc);
% A fixed seed: the plug-in's own seeding reads RSS0's bits, which the modes share only to about 1e-12.
opts = {'Fit', fit, 'Null', 'linear', 'Bootstrap', B, 'Display', 'off', 'Seed', 1};
started = tic;
fast = zelmor_test(y, x, Z, W, opts{:}, 'KernelSums', 'running');
fprintf('running sums: %.2f s, T = %.10g, p = %.4f\n', toc(started), fast.statistic, fast.pvalue);
if exactToo
    started = tic;
    exact = zelmor_test(y, x, Z, W, opts{:});
    fprintf('exact sums:   %.2f s, T = %.10g, p = %.4f\n', toc(started), exact.statistic, ...
            exact.pvalue);
    observed = max(abs([fast.RSS0; fast.RSS1] - [exact.RSS0; exact.RSS1]) ./ [exact.RSS0; exact.RSS1]);
    replicates = max(abs(fast.boot(:) - exact.boot(:)) ./ abs(exact.boot(:)));
    fprintf('largest relative difference of RSS0, RSS1: observed %.2e, replicates %.2e; p equal: %d\n', ...
            observed, replicates, fast.pvalue == exact.pvalue);
end
end
