function bench_fit_large(n, bands, threads, fitsAtOnce)
%BENCH_FIT_LARGE  One kavrel_fit at a large sample size, timed.
%   bench_fit_large(n, bands, threads, fitsAtOnce) simulates
%   vc_data(n, 1, 'varying') (p = 3, d = 2, q = 2; not timed), fits it with
%   kavrel_fit's defaults and 'Bands', bands ('plugin' or 'bootstrap') and
%   prints one line: n, bands, the wall time of the fit, the thread count and
%   fits at once the plug-in reports (fit.resources when the user layer
%   returns it), the peak resident memory of this process so far (VmHWM) and
%   the chosen knot count. threads > 0 passes 'Threads'; fitsAtOnce > 0
%   passes 'FitsAtOnce' (where kavrel_fit takes them). Run each call in a
%   process of its own (bench/run_bench_fit_large.sh) so that the peak is
%   that call's.
if nargin < 2
    bands = 'plugin';
end
if nargin < 3
    threads = 0;
end
if nargin < 4
    fitsAtOnce = 0;
end
here = fileparts(mfilename('fullpath'));
addpath(fullfile(here, '..', 'validation'));
warning('off', 'kavrel:fit:notConverged');
[y, X, Z, W] = vc_data(n, 1, 'varying');
args = {'Bands', bands};
if threads > 0
    args = [args, {'Threads', threads}];
end
if fitsAtOnce > 0
    args = [args, {'FitsAtOnce', fitsAtOnce}];
end
before = peak_kib();
t0 = tic;
fit = kavrel_fit(y, X, Z, W, args{:});
wall = toc(t0);
used = 'default';
if isfield(fit, 'resources') && isfield(fit.resources, 'Threads')
    used = sprintf('%d', fit.resources.Threads);
    if isfield(fit.resources, 'FitsAtOnce')
        used = sprintf('%s (fits at once %d)', used, fit.resources.FitsAtOnce);
    end
elseif threads > 0
    used = sprintf('%d', threads);
end
fprintf('n = %d, bands %s: %.1f s wall, threads %s, peak %.2f GiB (%.2f GiB before the fit), K = %d\n', ...
        n, bands, wall, used, peak_kib() / 2^20, before / 2^20, fit.K);
end

function kib = peak_kib()
% Peak resident memory of this process (Linux); NaN elsewhere.
kib = NaN;
fid = fopen('/proc/self/status', 'r');
if fid < 0
    return;
end
text = fread(fid, Inf, 'char=>char')';
fclose(fid);
tok = regexp(text, 'VmHWM:\s*(\d+)', 'tokens', 'once');
if ~isempty(tok)
    kib = str2double(tok{1});
end
end
