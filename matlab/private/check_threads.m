function threads = check_threads(prefix, v)
%CHECK_THREADS  The Threads option: [] (the plug-in's default) or 1..1024.
%   The default is the CPUs this process may run on (its affinity mask, so
%   taskset and job schedulers that pin cores are followed), lowered by the
%   plug-in where the call's memory would not fit on that many threads. A
%   count is the most the plug-in uses; it is lowered the same way. Errors
%   carry the identifier '<prefix>:badThreads'.
if isempty(v) && isnumeric(v)
    threads = [];
    return;
end
if ~(isnumeric(v) && isreal(v) && isscalar(v) && isfinite(v) && v == round(v) && ...
        v >= 1 && v <= 1024)
    error([prefix ':badThreads'], ...
          'Threads must be a whole number of threads from 1 to 1024, or [] for the default (the CPUs this process may run on).');
end
threads = double(v);
end
