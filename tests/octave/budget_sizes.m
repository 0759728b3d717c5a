function rows = budget_sizes(sizes, calls, threads)
% Calls of both plug-ins at growing n until the memory budget refuses one:
% every call the budget admits must complete, and a refusal must come from
% the check before anything is allocated ("This call needs ..."), never from
% an allocation that failed afterwards. SIZES are the n to try in order,
% CALLS a cell of 'kavrel' (bare fit, knots 3, rule-of-thumb bandwidths, 50
% grid points, p = 2, d = 1, q = 2) and 'zelmor' (the test with 2*threads
% bootstrap replicates); THREADS the Threads option ([]: the default).
% Prints one line per call and returns its rows: n, plug-in (1 kavrel,
% 2 zelmor), admitted, threads used, fits at once, arrays (bytes), seconds.
if nargin < 3
  threads = [];
end
opts = struct();
if ~isempty(threads)
  opts.Threads = threads;
end
rows = zeros(0, 7);
for c = 1:numel(calls)
  for n = sizes
    data = budget_data(n);
    t0 = tic;
    try
      if strcmp(calls{c}, 'kavrel')
        grid = repmat(linspace(-0.3, 0.3, 50)', 1, 2);
        out = cell(1, 9);
        [out{:}] = kavrel(data, [0.6 0.8; 0.8 0.6]', grid, 3, [2 1 4 3 2], [1 1] * n ^ -0.2, ...
                          repmat(1.1 .^ (-2:2)', 1, 2), [5 2 2 2], 1e-6, 30, 0, 0, opts);
        r = out{9}.Resources;
        plugin = 1;
      else
        B = 2 * max(1, nproc('current'));
        [res, boot, info] = zelmor(data, [0.6 0.8; 0.8 0.6]', 3, [2 0 0 1 2 1], 4, 3, ...
                                   [0.1 0.1], 1, [1 0 0 0], 0, 0, 2, B, 1e-6, 30, 2, [], opts);
        assert(all(isfinite(res)) && size(boot, 1) == B);
        r = info.Resources;
        plugin = 2;
      end
    catch err
      admitted = isempty(strfind(err.message, 'This call needs'));
      if ~(any(strcmp(err.identifier, {'kavrel:outOfMemory', 'zelmor:outOfMemory'})) && ~admitted)
        error('budget:admittedCallFailed', '%s at n = %d: %s (%s)', calls{c}, n, ...
              err.identifier, err.message);
      end
      fprintf('%s n = %8d: refused before allocating: %s\n', calls{c}, n, err.message);
      rows(end + 1, :) = [n, 1 + strcmp(calls{c}, 'zelmor'), 0, 0, 0, NaN, toc(t0)];
      break;
    end
    seconds = toc(t0);
    fprintf('%s n = %8d: done in %6.2f s on %2d threads (%s), %2d fits at once, arrays %7.1f MB\n', ...
            calls{c}, n, seconds, r.Threads, r.LimitedBy, r.FitsAtOnce, r.MemoryBudget / 1e6);
    rows(end + 1, :) = [n, plugin, 1, r.Threads, r.FitsAtOnce, r.MemoryBudget, seconds];
    clear data out res boot info;
  end
end
end

function data = budget_data(n)
% [y X Z W] of a two-link model on quasi-random points, n rows.
u = mod((1:n)' * sqrt([2 3 5 7 11]), 1);
Z = u(:, 1:2) - 0.5;
X = u(:, 3) - 0.5;
W = [ones(n, 1), 0.5 + u(:, 4)];
y = X + sin(3 * Z * [0.6; 0.8]) + W(:, 2) .* (Z * [0.8; 0.6]) .^ 2 + 0.1 * (u(:, 5) - 0.5);
data = [y X Z W];
end
