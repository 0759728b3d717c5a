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
i = (1:n)';
z1 = mod(i * 0.6180339887498949, 1);
z2 = mod(i * 0.4142135623730951, 1);
x = 2 * mod(i * 0.7071067811865476, 1) - 1;
w = 0.5 + mod(i * 0.7320508075688772, 1);
u0 = 0.8 * z1 + 0.6 * z2;
u1 = 0.6 * z1 + 0.8 * z2;
y = (0.5 * x + sin(3 * u0)) + w .* (-0.4 * x + 2 * u1 .^ 2) + 0.2 * (mod(i * 0.5772156649, 1) - 0.5);
Z = [z1 z2];
W = [ones(n, 1) w];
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
