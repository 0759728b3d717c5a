function n = host_cores()
%HOST_CORES  Processor cores of this machine as the host reports them (>= 1).
if exist('OCTAVE_VERSION', 'builtin') ~= 0
    n = nproc();
else
    try
        n = feature('numcores');
    catch
        n = 1;
    end
end
n = max(1, double(n));
end
