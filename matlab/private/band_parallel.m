function out = band_parallel(args, extra, total, workers, first)
%BAND_PARALLEL  The final kavrel call with its band replicates spread over
%   WORKERS host processes: TOTAL replicates from FIRST (0-based; default
%   0). A first call in this process (one replicate per core) gives the
%   estimation outputs and the rate; the other replicates are cut into
%   ranges of about ten seconds for one worker process (its
%   share of the cores as threads), each a kavrel call for its range
%   (FirstReplicate), handed to the host's process pool: parfor with
%   MATLAB's parallel toolbox, parcellfun of the Octave package 'parallel'.
%   Without either the ranges run here one after another (warning
%   kavrel:fit:noParallel). OUT has the bits of one call for all TOTAL
%   replicates.
target = 10;  % seconds per range on one worker process
if nargin < 5
    first = 0;
end
cores = host_cores();
if isfield(extra, 'Threads')
    cores = extra.Threads;  % the fit's Threads option
end
started = tic;
count = min(total, cores);
head = extra;
head.Bootstrap = count;
head.FirstReplicate = first;
out = cell(1, 9);
[out{:}] = kavrel(args{:}, head);
seconds = toc(started);
rest = total - count;
if rest == 0
    return;
end
threads = max(1, floor(cores / workers));
perWorker = count / max(seconds, 1e-3) * threads / cores;
span = max(1, min(round(perWorker * target), ceil(rest / workers)));
span = max(1, round(span / threads)) * threads;
starts = count:span:total - 1;  % 0-based first replicate of each range
calls = cell(1, numel(starts));
for c = 1:numel(starts)
    o = extra;
    o.Bootstrap = min(span, total - starts(c));
    o.FirstReplicate = first + starts(c);
    o.Threads = threads;
    calls{c} = [args, {o}];
end

octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
pool = parallel_pool_available();
parts = cell(1, numel(starts));
if ~pool
    warning('kavrel:fit:noParallel', ...
            'No parallel pool of the host is available (MATLAB: Parallel Computing Toolbox; Octave: package parallel); the band ranges run in this process.');
    for c = 1:numel(starts)
        parts{c} = range_links(calls{c});
    end
elseif octave
    % Octave's worker processes reach no private function: kavrel itself,
    % its ninth output taken by parcellfun.
    details = cell(1, numel(starts));
    [~, ~, ~, ~, ~, ~, ~, ~, details] = parcellfun(workers, @(inputs) kavrel(inputs{:}), calls, ...
                                                   'UniformOutput', false, 'VerboseLevel', 0);
    for c = 1:numel(starts)
        parts{c} = details{c}.BootstrapLinks;
    end
else
    parfor (c = 1:numel(starts), workers)
        parts{c} = range_links(calls{c});
    end
end
out{9}.BootstrapLinks = cat(3, out{9}.BootstrapLinks, parts{:});
end

function links = range_links(inputs)
out = cell(1, 9);
[out{:}] = kavrel(inputs{:});
links = out{9}.BootstrapLinks;
end
