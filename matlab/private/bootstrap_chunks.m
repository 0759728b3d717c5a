function [sums, boot] = bootstrap_chunks(data, args, draws, first, last, display, cores)
%BOOTSTRAP_CHUNKS  Replicates FIRST..LAST in plug-in calls of about a second.
%   The first call runs one replicate per thread (CORES, the plug-in's
%   thread count) and is timed; each later call is sized from the rate of
%   the one before to last about a second, in whole rounds of one
%   replicate per thread. Between
%   calls the progress is shown (DISPLAY true) and a Ctrl-C stops the run; a
%   Ctrl-C inside a call stops it too (zelmor:test:interrupted). Returns the
%   observed sums and the (LAST - FIRST + 1) x 2 replicate sums, the same bits
%   as one call for the whole range.
target = 1;  % seconds per call
total = last - first + 1;
boot = zeros(total, 2);
% A handle object, so that the clean-up sees how far the run got.
state = containers.Map({'done', 'active'}, {0, true});
cleanup = onCleanup(@() report_stop(state, total, display));
started = tic;
done = 0;
chunk = min(total, cores);
calls = 0;
while done < total
    count = min(chunk, total - done);
    callStart = tic;
    try
        [sums, part] = bootstrap_range(data, args, draws, first + done, count, []);
    catch err
        if strcmp(err.identifier, 'zelmor:interrupted')
            state('active') = false;
            error('zelmor:test:interrupted', ...
                  'zelmor_test stopped by Ctrl-C after %d of %d bootstrap replicates.', done, total);
        end
        rethrow(err);
    end
    seconds = toc(callStart);
    boot(done + 1:done + count, :) = part;
    done = done + count;
    calls = calls + 1;
    state('done') = done;
    % Next call: about `target` seconds at the rate just seen, growing at most
    % 8-fold, in whole rounds of one replicate per core (no idle cores at its end).
    chunk = max(1, min(8 * count, round(count * target / max(seconds, 1e-3))));
    chunk = max(1, round(chunk / cores)) * cores;
    if display && (done < total || calls > 1)
        elapsed = toc(started);
        fprintf('zelmor_test: %d of %d replicates, %.1f s elapsed, about %.1f s left\n', ...
                done, total, elapsed, elapsed / done * (total - done));
        flush_output();
    end
end
state('active') = false;
end

function report_stop(state, total, display)
if state('active') && display
    fprintf('zelmor_test: stopped after %d of %d replicates.\n', state('done'), total);
end
end
