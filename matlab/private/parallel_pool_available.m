function pool = parallel_pool_available()
%PARALLEL_POOL_AVAILABLE  Whether the host can run work on other processes.
%   POOL is true in Octave when the package parallel loads and provides
%   parcellfun, in MATLAB when the Parallel Computing Toolbox is licensed
%   and gcp exists.
if exist('OCTAVE_VERSION', 'builtin') ~= 0
    try
        pkg('load', 'parallel');
        pool = exist('parcellfun', 'file') ~= 0;
    catch
        pool = false;
    end
else
    pool = license('test', 'Distrib_Computing_Toolbox') && exist('gcp', 'file') ~= 0;
end
end
