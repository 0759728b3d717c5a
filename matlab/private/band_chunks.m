function out = band_chunks(args, extra, replicates, first)
%BAND_CHUNKS  The final kavrel call with its bootstrap bands run in chunks.
%   OUT holds the nine outputs of kavrel(args{:}, extra) with
%   extra.Bootstrap = REPLICATES and extra.FirstReplicate = FIRST (0-based;
%   default 0), the same bits: the replicates run in calls
%   for consecutive ranges (the plug-in's FirstReplicate), the first with
%   one replicate per core, each later one two to four times as many
%   (four while a call is short of half a minute), so that the estimation
%   every call repeats stays a small share at any n; the links of the
%   ranges side by side are those of the whole run.
%   Once a run has taken more than five seconds, a progress line follows
%   each call. A Ctrl-C inside a call or between calls stops the run
%   (kavrel:fit:interrupted inside a call).
target = 30;  % seconds per call
if nargin < 4
    first = 0;
end
total = replicates;
if total <= 0
    out = cell(1, 9);
    [out{:}] = kavrel(args{:}, extra);
    return;
end
cores = host_cores();
if isfield(extra, 'Threads')
    cores = extra.Threads;  % the fit's Threads option
end
state = containers.Map({'done', 'active', 'shown'}, {0, true, false});
cleanup = onCleanup(@() report_stop(state, total));
started = tic;
done = 0;
chunk = min(total, cores);
links = [];
out = {};
while done < total
    count = min(chunk, total - done);
    opts = extra;
    opts.Bootstrap = count;
    opts.FirstReplicate = first + done;
    part = cell(1, 9);
    callStart = tic;
    try
        [part{:}] = kavrel(args{:}, opts);
    catch err
        if strcmp(err.identifier, 'kavrel:interrupted')
            state('active') = false;
            error('kavrel:fit:interrupted', ...
                  'kavrel_fit stopped by Ctrl-C after %d of %d band replicates.', done, total);
        end
        rethrow(err);
    end
    seconds = toc(callStart);
    if isempty(out)
        out = part;
        links = zeros([size(part{9}.BootstrapLinks, 1), size(part{9}.BootstrapLinks, 2), total]);
    end
    links(:, :, done + 1:done + count) = part{9}.BootstrapLinks;
    done = done + count;
    state('done') = done;
    % The next call: two to four times as many replicates (about `target`
    % seconds at the rate just seen), in whole rounds of one per core.
    growth = min(4, max(2, round(target / max(seconds, 1e-3))));
    chunk = max(1, round(growth * count / cores)) * cores;
    elapsed = toc(started);
    if done < total && (elapsed > 5 || state('shown'))
        state('shown') = true;
        fprintf('kavrel_fit: %d of %d band replicates, %.1f s elapsed, about %.1f s left\n', ...
                done, total, elapsed, elapsed / done * (total - done));
        flush_output();
    end
end
out{9}.BootstrapLinks = links;
state('active') = false;
end

function report_stop(state, total)
if state('active') && state('shown')
    fprintf('kavrel_fit: stopped after %d of %d band replicates.\n', state('done'), total);
end
end
