function bench_zelmor_test(mexdir, B, n)
%BENCH_ZELMOR_TEST  Times zelmor_test's bootstrap (B = 999 at n = 2000).
%   bench_zelmor_test(MEXDIR, B, N) with the folder of the built plug-ins
%   (default build/release/octave of this tree). Data as bench_zelmor: p = 2,
%   d = 1, q = 2, W = [1, w]; the alternative from kavrel_fit with 3 knots and
%   a fixed start; null 'linear' on the last link; two-point wild bootstrap.
%   Prints the fit, the bootstrap run in this process (chunks of about a
%   second on all threads, with the progress lines), with 'Parallel' worker
%   processes when the Octave package parallel is installed, and the peak
%   resident memory. Every run must give the bits of the first.
%
%   octave-cli --eval "addpath([pwd '/bench']); bench_zelmor_test"
here = fileparts(mfilename('fullpath'));
if nargin < 1 || isempty(mexdir)
    mexdir = fullfile(here, '..', 'build', 'release', 'octave');
end
if nargin < 2
    B = 999;
end
if nargin < 3
    n = 2000;
end
addpath(mexdir);
addpath(fullfile(here, '..', 'matlab'));
% A fresh working folder: no stray .m file of the temporary folder shadows anything.
work = tempname();
mkdir(work);
start = cd(work);
restore = onCleanup(@() leave(start, work));

i = (1:n)';
z1 = mod(i * 0.6180339887498949, 1);
z2 = mod(i * 0.4142135623730951, 1);
x = 2 * mod(i * 0.7071067811865476, 1) - 1;
w = 0.5 + mod(i * 0.7320508075688772, 1);
u0 = 0.8 * z1 + 0.6 * z2;
u1 = 0.6 * z1 + 0.8 * z2;
y = (0.5 * x + sin(3 * u0)) + w .* (-0.4 * x + 2 * u1 .^ 2) + 0.2 * (mod(i * 0.5772156649, 1) - 0.5);
X = x;
Z = [z1 z2];
W = [ones(n, 1) w];

fprintf('zelmor_test bench: n = %d, B = %d, %d cores\n', n, B, nproc());
tic;
fit = kavrel_fit(y, X, Z, W, 'Knots', 3, 'Start', [0.8 0.6; 0.6 0.8]);
fprintf('fit (kavrel_fit, rule-of-thumb bandwidths): %.2f s\n', toc);
opts = {'Fit', fit, 'Null', 'linear', 'Bootstrap', B};

started = tic;
res = zelmor_test(y, X, Z, W, opts{:});
serial = toc(started);
fprintf('bootstrap in this process, all threads: %.2f s (%.4f s per replicate), p = %.4f\n', ...
        serial, serial / B, res.pvalue);

parallelAvailable = false;
try
    pkg('load', 'parallel');
    parallelAvailable = true;
catch
end
if parallelAvailable
    for workers = [3 nproc()]
        started = tic;
        rp = zelmor_test(y, X, Z, W, opts{:}, 'Parallel', workers, 'Display', 'off');
        seconds = toc(started);
        fprintf('''Parallel'', %d worker processes: %.2f s, bits %s\n', workers, seconds, ...
                same_text(isequal(rp.boot, res.boot)));
    end
end
usage = getrusage();
fprintf('peak resident memory of this process: %.1f MiB\n', usage.maxrss / 1024);
end

function leave(start, work)
cd(start);
rmdir(work);
end

function s = same_text(t)
if t
    s = 'same';
else
    s = 'DIFFER';
end
end
