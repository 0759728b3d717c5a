function bench_kavrel_running(mexdir, n, threads)
%BENCH_KAVREL_RUNNING  Times kavrel's stages with KernelSums 0 and 1.
%   bench_kavrel_running(MEXDIR, N, THREADS) with the folder of the built
%   plug-ins (default build/release/octave of this tree), N observations
%   (default 1e5) of the data of bench_zelmor_running (p = 2, d = 1, q = 2)
%   and THREADS plug-in threads (default 4). One kavrel_fit ('Bands'
%   'plugin') gives the final call; then each stage is the plug-in call
%   that repeats it, once with exact and once with running kernel sums:
%   the final call (grid of 50 points, and of 2000), the bandwidth search
%   (24 multipliers), 8 band replicates and 10^5 new rows. Prints the
%   seconds of each mode (the best of three calls), their ratio and the
%   largest difference of the kernel estimates relative to max |y|.
%
%   octave-cli --eval \
%     "addpath([pwd '/bench']); bench_kavrel_running([], 1e5, 4)"
here = fileparts(mfilename('fullpath'));
if nargin < 1 || isempty(mexdir)
    mexdir = fullfile(here, '..', 'build', 'release', 'octave');
end
if nargin < 2
    n = 1e5;
end
if nargin < 3
    threads = 4;
end
addpath(mexdir);
addpath(fullfile(here, '..', 'matlab'));
[y, x, Z, W] = bench_link_data(n);
fit = kavrel_fit(y, x, Z, W, 'Knots', 3, 'Start', [0.8 0.6; 0.6 0.8], 'Bands', 'plugin', ...
                 'Threads', threads);
data = fit.data;
c = fit.call;
ymax = max(abs(data(:, 1)));
fine = c;
fine{2} = [linspace(min(fit.grid(:, 1)), max(fit.grid(:, 1)), 2000)', ...
           linspace(min(fit.grid(:, 2)), max(fit.grid(:, 2)), 2000)'];
search = c;
R = repmat((0.2:0.1:2.5)', 1, 2);
search{6} = R;
search{7} = [size(R, 1) 2 2 2];
search{11} = 1;
m = 1e5;
rows = data(1:min(m, n), 2:end);  % [X Z W] as the plug-in sees them
stages = {
    'final call, G = 50',    c,      struct(),                    3
    'final call, G = 2000',  fine,   struct(),                    3
    'bandwidth search',      search, struct(),                    3
    '8 band replicates',     c,      struct('Bootstrap', 8),      'BootstrapLinks'
    'new rows (min(n, 10^5))',       c,      struct('NewRows', rows),     'NewLinks'
    };
fprintf('kavrel stages, KernelSums 0 / 1: n = %d, %d threads\n', n, threads);
fprintf('| stage | exact s | running s | exact / running | max diff / max |y| |\n');
fprintf('|---|---:|---:|---:|---:|\n');
for s = 1:size(stages, 1)
    seconds = zeros(1, 2);
    est = cell(1, 2);
    for mode = 0:1
        o = stages{s, 3};
        o.Threads = threads;
        o.KernelSums = mode;
        o.Fallback = 1;
        args = stages{s, 2};
        out = cell(1, 9);
        best = Inf;
        for repeat = 1:3  % the best of three: the machine is shared
            t0 = tic;
            [out{:}] = kavrel(data, args{:}, o);
            best = min(best, toc(t0));
        end
        seconds(mode + 1) = best;
        pick = stages{s, 4};
        if ischar(pick)
            est{mode + 1} = out{9}.(pick);
        else
            est{mode + 1} = out{pick};
        end
    end
    diff = max(abs(est{2}(:) - est{1}(:))) / ymax;
    fprintf('| %s | %.2f | %.2f | %.2f | %.1e |\n', stages{s, 1}, seconds(1), seconds(2), ...
            seconds(1) / seconds(2), diff);
end
end
