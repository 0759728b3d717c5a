function alloc_sweep(mexdir, stride, outfile)
% Allocation-failure sweep of both plug-ins (run by check_alloc_sweep.sh with
% alloc_fault.so preloaded): for representative calls with every output
% count (output 9 of kavrel, output 3 of zelmor included), allocation k of
% the call fails, once (one-shot) or with every later one (persistent), for
% k = 1, 1 + stride, ... and the last allocation; then the same call
% without failures must give the bits it gave before the sweep. A failed
% call must end in an error: <plugin>:outOfMemory, or with persistent
% failure an error of the host that cannot allocate its own message; a
% call that returns must return the unfailed call's bits. A crash ends the
% Octave process, which the script reports. Writes one line per case and a
% total line to outfile (and the terminal); errors out on any fault.
if nargin < 2, stride = 1; end
if nargin < 3, outfile = ''; end
cases = sweep_cases(mexdir);
totals = zeros(1, 5);
faults = {};
for c = 1:numel(cases)
  cs = cases{c};
  expected = cell(1, cs.nout);
  [expected{:}] = feval(cs.plugin, cs.args{:});
  probe = cell(1, cs.nout);
  [probe{:}] = alloc_fault_call(0, 0, cs.path, cs.args{:});
  if ~isequaln(probe, expected)
    faults{end + 1} = sprintf('%s: the armed call without failures differs', cs.name); %#ok<AGROW>
  end
  N = alloc_fault_call('count');
  points = unique([1:stride:N, N]);
  counts = zeros(1, 5);  % trials, errors by identifier, host errors, returned, next-call checks
  for lasting = [0 1]
    for at = points
      got = cell(1, cs.nout);
      counts(1) = counts(1) + 1;
      try
        [got{:}] = alloc_fault_call(at, lasting, cs.path, cs.args{:});
        [~, failed] = alloc_fault_call('count');
        counts(4) = counts(4) + 1;
        if ~isequaln(got, expected)
          faults{end + 1} = sprintf('%s: allocation %d (%s, %d failed) returned other bits', ...
                                    cs.name, at, mode_name(lasting), failed); %#ok<AGROW>
        end
      catch err
        if strcmp(err.identifier, [cs.plugin ':outOfMemory'])
          counts(2) = counts(2) + 1;
        elseif lasting && host_allocation_error(err)
          counts(3) = counts(3) + 1;
        else
          faults{end + 1} = sprintf('%s: allocation %d (%s): %s | %s', cs.name, at, ...
                                    mode_name(lasting), err.identifier, err.message); %#ok<AGROW>
        end
      end
      again = cell(1, cs.nout);
      [again{:}] = feval(cs.plugin, cs.args{:});
      counts(5) = counts(5) + 1;
      if ~isequaln(again, expected)
        faults{end + 1} = sprintf('%s: the call after allocation %d (%s) failed gave other bits', ...
                                  cs.name, at, mode_name(lasting)); %#ok<AGROW>
      end
    end
  end
  line = sprintf(['%-34s allocations %5d, trials %5d: outOfMemory %5d, host error %4d, ' ...
                  'returned %4d; next calls %5d'], cs.name, N, counts(1), counts(2), counts(3), ...
                 counts(4), counts(5));
  report(outfile, line);
  totals = totals + counts;
end
report(outfile, sprintf(['alloc sweep (stride %d): %d cases, %d trials, outOfMemory %d, host error %d, ' ...
                         'returned %d, next calls %d, faults %d'], stride, numel(cases), totals(1), ...
                        totals(2), totals(3), totals(4), totals(5), numel(faults)));
for f = 1:numel(faults)
  report(outfile, faults{f});
end
if ~isempty(faults)
  error('allocSweep:fault', '%d faults in the allocation sweep', numel(faults));
end
end

function yes = host_allocation_error(err)
% The host's own report of an allocation it could not make.
yes = strcmp(err.identifier, 'Octave:bad-alloc') || ...
      ~isempty(strfind(err.message, 'failed to allocate')) || ...
      ~isempty(strfind(err.message, 'out of memory'));
end

function name = mode_name(lasting)
if lasting
  name = 'persistent';
else
  name = 'one-shot';
end
end

function report(outfile, line)
fprintf('%s\n', line);
if ~isempty(outfile)
  fid = fopen(outfile, 'a');
  fprintf(fid, '%s\n', line);
  fclose(fid);
end
end

function cases = sweep_cases(mexdir)
kav = fullfile(mexdir, 'kavrel.mex');
zel = fullfile(mexdir, 'zelmor.mex');
n = 90; p = 2; d = 1; q = 2;
s = mod((1:n)' * sqrt([2 3 5 7 11 13]), 1);
Z = 2 * s(:, 1:2) - 1; X = s(:, 4) - 0.5; W = [ones(n, 1), 0.5 + s(:, 5)];
U = Z * [2 1; 1 -2] / 3;
y = X + sin(pi * U(:, 1)) + W(:, 2) .* U(:, 2) + 0.1 * (s(:, 6) - 0.5);
theta0 = [1 1; 0.5 -0.5];
grid = repmat(linspace(-0.8, 0.8, 7)', 1, q);
R = repmat((0.3:0.1:0.9)', 1, q);
kbase = {[y X Z W], theta0, grid, [2 3], [p d 4 3 q], [1 1], R, [7 2 2 2], 1e-6, 30};
one = struct('Threads', 1);
cases = {};
cases{end + 1} = kcase('kavrel, 1 output', kav, 1, kbase);
cases{end + 1} = kcase('kavrel, 8 outputs, search', kav, 8, [kbase, {1, 1, one}]);
cases{end + 1} = kcase('kavrel, 9 outputs', kav, 9, [kbase, {0, 0, one}]);
cases{end + 1} = kcase('kavrel, 9 outputs, bands, new rows', kav, 9, [kbase, {1, 0, ...
    struct('Threads', 1, 'Bootstrap', 3, 'ProfileScores', 1, 'IndexQuantiles', [0.25 0.75], ...
           'NewRows', [X(1:4) Z(1:4, :) W(1:4, :)], 'Fallback', 1)}]);
cases{end + 1} = kcase('kavrel, 9 outputs, starts, 3 threads', kav, 9, [kbase, {1, 0, ...
    struct('Threads', 3, 'StartLevel', 1, 'Bootstrap', 2)}]);
[zdata, ztheta] = zelmor_fixture_data(80);
ZR = (0.5 + 0.15 * (0:7)') * [1 1];
zbase = {zdata, ztheta, 2, [2 0 0 1 2 1], 4, 2, [0.3 0.35], ZR, [8 2 2 2], 0, 0, 2};
cases{end + 1} = kcase('zelmor, 1 output', zel, 1, zbase);
cases{end + 1} = kcase('zelmor, 2 outputs, bootstrap', zel, 2, [zbase, {3, 1e-6, 30, 2}]);
cases{end + 1} = kcase('zelmor, 3 outputs, trim', zel, 3, [zbase, {3, 1e-6, 30, 2, [], ...
    struct('Threads', 1, 'Trim', 1)}]);
cases{end + 1} = kcase('zelmor, 3 outputs, no bootstrap', zel, 3, [zbase, {0, 1e-6, 30, 2, [], ...
    struct('Threads', 1, 'Statistic', 1)}]);
cases{end + 1} = kcase('zelmor, 2 outputs, 3 threads', zel, 2, [zbase, {4, 1e-6, 30, 1, [], ...
    struct('Threads', 3, 'StartLevel', 1)}]);
end

function c = kcase(name, path, nout, args)
[~, plugin] = fileparts(path);
c = struct('name', name, 'path', path, 'plugin', plugin, 'nout', nout);
c.args = args;
end
