function [sums, boot] = bootstrap_parallel(data, args, draws, first, last, workers, display, cores)
%BOOTSTRAP_PARALLEL  Replicates FIRST..LAST spread over WORKERS host processes.
%   A first call in this process (one replicate per thread, CORES the
%   plug-in's thread count) gives the observed sums and the rate; the rest
%   is cut into ranges of about a second for one worker process (its share
%   of the CORES threads) and
%   handed to the host's own process pool: parfor with MATLAB's parallel
%   toolbox, parcellfun of the Octave package 'parallel'. Without either the
%   ranges run here one after another (warning zelmor:test:noParallel). Every
%   range is seeded by its replicate indices, so the result has the bits of
%   one call for the whole range.
target = 1;  % seconds per range on one worker process
total = last - first + 1;
started = tic;
count = min(total, cores);
[sums, head] = bootstrap_range(data, args, draws, first, count, []);
seconds = toc(started);
rest = total - count;
if rest == 0
    boot = head;
    return;
end

threads = max(1, floor(cores / workers));
% The first call ran on every core; one worker has `threads` of them.
perWorker = count / max(seconds, 1e-3) * threads / cores;
span = max(1, min(round(perWorker * target), ceil(rest / workers)));
span = max(1, round(span / threads)) * threads;  % whole rounds of the worker's threads
starts = (first + count):span:last;
counts = min(span, last - starts + 1);
% The plug-in inputs of every range, so that the workers call zelmor itself
% (Octave's worker processes reach no private or local function).
calls = cell(1, numel(starts));
for c = 1:numel(starts)
    calls{c} = range_inputs(args, draws, starts(c), counts(c), threads);
end

octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
pool = parallel_pool_available();
if display
    fprintf('zelmor_test: %d replicates in %d ranges on %d processes of %d threads\n', ...
            rest, numel(starts), workers, threads);
    flush_output();
end
if ~pool
    warning('zelmor:test:noParallel', ...
            'No parallel pool of the host is available (MATLAB: Parallel Computing Toolbox; Octave: package parallel); the ranges run in this process.');
    parts = cell(1, numel(starts));
    for c = 1:numel(starts)
        [~, parts{c}] = zelmor(data, calls{c}{:});
    end
elseif octave
    [~, parts] = parcellfun(workers, @(inputs) zelmor(data, inputs{:}), calls, ...
                            'UniformOutput', false, 'VerboseLevel', double(display));
    if display
        fprintf('\n');  % parcellfun's progress line ends without one
    end
else
    parts = cell(1, numel(starts));
    parfor (c = 1:numel(starts), workers)
        inputs = calls{c};
        [~, parts{c}] = zelmor(data, inputs{:});
    end
end
boot = [head; cat(1, parts{:})];
if display
    fprintf('zelmor_test: %d replicates in %.1f s\n', total, toc(started));
    flush_output();
end
end
