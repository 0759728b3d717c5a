function opts = with_threads(opts, threads)
%WITH_THREADS  The plug-in options struct OPTS with field Threads set, unless THREADS is [].
if ~isempty(threads)
    opts.Threads = threads;
end
end
