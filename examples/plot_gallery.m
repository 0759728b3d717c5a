function files = plot_gallery(outdir, toolkit)
%PLOT_GALLERY  The default kavrel_plot for q = 1, 2, 4 and 6 links, as PNGs.
%   FILES = PLOT_GALLERY(OUTDIR, TOOLKIT) fits kavrel_fit with its defaults
%   (bootstrap bands, knots by BIC) to quasi-random data with q = 1, 2, 4, 6
%   links (Z uniform on [-1, 1]^2, X one column, W = [1, 1 + s_k], links
%   sin(pi u (k + 2) / 3) and noise of sd 0.2) and writes the default plot of
%   each as OUTDIR/default_<TOOLKIT>_q<q>.png (100 dots per inch) in the
%   graphics toolkit TOOLKIT ('gnuplot' or 'qt'; Octave's qt toolkit draws
%   headless under xvfb-run). Run from the repository root with the
%   plug-ins built, e.g.
%     xvfb-run -a octave --no-gui --eval "addpath('examples'); ...
%       addpath(fullfile(pwd, 'build', 'release', 'octave')); ...
%       plot_gallery('examples/plots', 'qt')"
%   examples/plots/ holds the files of both toolkits as they were checked.
here = fileparts(mfilename('fullpath'));
addpath(fullfile(here, '..', 'matlab'));
if ~(any(outdir(1) == '/\') || (numel(outdir) > 1 && outdir(2) == ':'))
    outdir = fullfile(pwd, outdir);
end
% The help stubs kavrel.m and zelmor.m of the repository root would shadow
% the plug-ins if this ran from there.
startDir = cd(here);
restoreDir = onCleanup(@() cd(startDir));
if exist('OCTAVE_VERSION', 'builtin') ~= 0
    notice = warning('off', 'Octave:gnuplot-graphics');
    graphics_toolkit(toolkit);
    warning(notice);
end
if ~exist(outdir, 'dir')
    mkdir(outdir);
end
n = 400;
s = mod((1:n)' * sqrt([2 3 5 7 11 13 17 19 23 29]), 1);
files = {};
for q = [1 2 4 6]
    Z = 2 * s(:, 1:2) - 1;
    X = s(:, 3) - 0.5;
    W = [ones(n, 1), 1 + s(:, 4:8)];
    W = W(:, 1:q);
    % Uniform noise of sd 0.2 from the sequence's last columns.
    y = X + 0.2 * sqrt(12) * (mod(s(:, 9) + s(:, 10), 1) - 0.5);
    for k = 1:q
        y = y + W(:, k) .* sin(pi * (Z * [1; k / 3] / norm([1, k / 3])) * (k + 2) / 3);
    end
    fit = kavrel_fit(y, X, Z, W);
    file = fullfile(outdir, sprintf('default_%s_q%d.png', toolkit, q));
    fig = kavrel_plot(fit, 'File', file, 'Resolution', 100, 'Visible', 'off');
    close(fig);
    files{end + 1} = file; %#ok<AGROW>
end
end
