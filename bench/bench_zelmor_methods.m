function bench_zelmor_methods(mexdir, B, n)
%BENCH_ZELMOR_METHODS  Times zelmor_test per statistic, residuals and search.
%   bench_zelmor_methods(MEXDIR, B, N): B = 199 replicates (default) at
%   n = 2000 (default) on the 'corr' design of validation/power_data (null
%   'linear' holds); kavrel_fit with its defaults (multistart, knots by BIC),
%   then zelmor_test with each {Statistic, Residuals, Search, KnotChoice} on
%   all threads (the CPUs of this process: pin it with taskset), the best of
%   three runs each, and the spline F approximation alone (Bootstrap 0).
%   Null 'zero' for the search rows.
%
%   octave-cli --eval "addpath([pwd '/bench']); bench_zelmor_methods"
here = fileparts(mfilename('fullpath'));
if nargin < 1 || isempty(mexdir)
    mexdir = fullfile(here, '..', 'build', 'release', 'octave');
end
if nargin < 2
    B = 199;
end
if nargin < 3
    n = 2000;
end
addpath(mexdir);
addpath(fullfile(here, '..', 'matlab'));
addpath(fullfile(here, '..', 'validation'));
work = tempname();
mkdir(work);
start = cd(work);
restore = onCleanup(@() leave(start, work));
warning('off', 'kavrel:fit:notConverged');

[y, X, Z, W] = power_data(n, 1, 'corr', 'linear', 0);
t0 = tic;
fit = kavrel_fit(y, X, Z, W, 'Bands', 'plugin');
fprintf('zelmor_test methods: n = %d, B = %d; kavrel_fit %.2f s\n', n, B, toc(t0));
rows = {'kernel', 'null', false, 'linear'; 'kernel', 'alternative', false, 'linear'; ...
        'spline', 'null', false, 'linear'; 'spline', 'alternative', false, 'linear'; ...
        'kernel', 'null', false, 'zero'; 'kernel', 'null', true, 'zero'; ...
        'spline', 'alternative', false, 'zero'; 'spline', 'alternative', true, 'zero'; ...
        'kernel', 'alternative-leverage', false, 'linear'; ...
        'spline', 'alternative-leverage', false, 'linear'; ...
        'spline', 'null-leverage', false, 'linear'; ...
        'kernel', 'alternative-leverage', true, 'zero'; ...
        'spline', 'null', true, 'zero'; 'spline', 'alternative-leverage', true, 'zero'};
rows(:, 5) = {'fixed'};
% The replicates' knot choice repeated, for rows above with the fit's K.
knots = rows([1 6 3 13 10 14], 1:4);
rows = [rows; knots, repmat({'repeat'}, size(knots, 1), 1)];
fprintf(['| statistic | residuals | search | null | knot choice | seconds (best of 3) |\n' ...
         '|---|---|---|---|---|---:|\n']);
for i = 1:size(rows, 1)
    best = inf;
    for r = 1:3
        t0 = tic;
        zelmor_test(y, X, Z, W, 'Fit', fit, 'Statistic', rows{i, 1}, 'Residuals', rows{i, 2}, ...
                    'Search', rows{i, 3}, 'Null', rows{i, 4}, 'KnotChoice', rows{i, 5}, ...
                    'Bootstrap', B, 'Display', 'off');
        best = min(best, toc(t0));
    end
    fprintf('| %s | %s | %d | %s | %s | %.3f |\n', rows{i, 1}, rows{i, 2}, rows{i, 3}, rows{i, 4}, ...
            rows{i, 5}, best);
end
best = inf;
for r = 1:3
    t0 = tic;
    zelmor_test(y, X, Z, W, 'Fit', fit, 'Statistic', 'spline', 'Bootstrap', 0);
    best = min(best, toc(t0));
end
fprintf('| spline F approximation (Bootstrap 0) | - | 0 | linear | - | %.3f |\n', best);
end

function leave(start, work)
cd(start);
if exist(work, 'dir')
    rmdir(work, 's');
end
end
