function bench_kavrel_fit(n, repeats)
%BENCH_KAVREL_FIT  Wall time of kavrel_fit with its defaults.
%   bench_kavrel_fit(n, repeats) fits vc_data(n, seed, 'varying') (p = 3,
%   q = 2) for seeds 1..repeats with kavrel_fit's defaults and prints the
%   median and the range of the wall times, with the kavrel_fit first on
%   the path (bench/run_bench_kavrel_fit.sh puts the current one and an
%   earlier one there in turn). Defaults: n = 2000, repeats = 5.
if nargin < 1
    n = 2000;
end
if nargin < 2
    repeats = 5;
end
here = fileparts(mfilename('fullpath'));
addpath(fullfile(here, '..', 'validation'));
warning('off', 'kavrel:fit:notConverged');
times = zeros(repeats, 1);
for seed = 1:repeats
    [y, X, Z, W] = vc_data(n, seed, 'varying');
    tic;
    fit = kavrel_fit(y, X, Z, W);
    times(seed) = toc;
end
fprintf('kavrel_fit (%s), n = %d, %d fits: median %.3f s, range %.3f .. %.3f s, last K = %d\n', ...
        fileparts(which('kavrel_fit')), n, repeats, median(times), min(times), max(times), fit.K);
end
