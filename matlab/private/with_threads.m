function opts = with_threads(opts, threads)
%WITH_THREADS  Plug-in options OPTS with field Threads (unless THREADS is []).
if ~isempty(threads)
    opts.Threads = threads;
end
end
