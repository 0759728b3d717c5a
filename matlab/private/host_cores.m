function n = host_cores()
%HOST_CORES  The CPUs this process may run on, as the plug-ins count them.
%   The plug-in's own count (its affinity mask, see kavrel output 9,
%   Resources.Cores), from a call on eight rows, so that the user layer
%   sizes its chunks and worker processes from the count the plug-ins use
%   rather than from the host's (Octave's nproc follows OMP_NUM_THREADS).
u = (1:8)' / 8;
[~, ~, info] = zelmor([sin(3 * u), u, ones(8, 1)], 1, 0, [1 0 0 0 1 1], 2, 0, 1, 1, ...
                      [0 0 0 0], 0, 0, 0, 0, 1e-6, 50, 0, [], struct());
n = max(1, double(info.Resources.Cores));
end
