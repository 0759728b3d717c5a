function test_wrap_threads(expected)
% The Threads option of kavrel_fit, kavrel_predict and zelmor_test: by
% default every plug-in call runs on the CPUs this process may run on (its
% affinity mask, not Octave's nproc, which follows OMP_NUM_THREADS), with
% 'Threads' on that many; the results are the same bits either way; the
% bootstrap's worker processes ('Parallel', true) are one per plug-in thread.
% EXPECTED is the number of CPUs the process may use (default: Octave's
% count of them); check_affinity.sh runs this test under taskset.
if nargin < 1
  expected = min(nproc('current'), 1024);
end
[restoreDir, y, X, Z, W] = wrap_setup(150, 33);
base = {'Knots', 2, 'Bands', 'plugin'};

fit = kavrel_fit(y, X, Z, W, base{:});
r = fit.resources;
assert(r.Cores == expected && r.Threads == expected && strcmp(r.LimitedBy, 'cores') && ...
       r.Requested == 0, 'default: %d threads of %d cores (%s); expected %d', r.Threads, ...
       r.Cores, r.LimitedBy, expected);
assert(r.MemoryBudget > 0 && r.FitsAtOnce >= 1 && r.FitsAtOnce <= r.Threads);
for threads = [1 2]
  other = kavrel_fit(y, X, Z, W, base{:}, 'Threads', threads);
  assert(other.resources.Threads == threads && strcmp(other.resources.LimitedBy, 'request'));
  assert(isequaln(strip(fit), strip(other)), '%d threads: another fit', threads);
end

rows = 1:20;
pred = kavrel_predict(fit, X(rows, :), Z(rows, :), W(rows, :));
one = kavrel_predict(fit, X(rows, :), Z(rows, :), W(rows, :), 'Threads', 1);
assert(pred.resources.Threads == expected && one.resources.Threads == 1);
assert(isequaln(rmfield(pred, 'resources'), rmfield(one, 'resources')), 'predict: other bits');

% The test: the same bits on any thread count; 'Threads' may come with 'Fit'.
opts = {'Fit', fit, 'Bootstrap', 2 * expected + 3, 'Seed', 1, 'Display', 'off'};
res = zelmor_test(y, X, Z, W, opts{:});
two = zelmor_test(y, X, Z, W, opts{:}, 'Threads', 2);
assert(isequal(res.boot, two.boot) && res.pvalue == two.pvalue, 'zelmor_test: other bits');
again = zelmor_test(y, X, Z, W, base{:}, 'Bootstrap', 5, 'Seed', 1, 'Display', 'off', ...
                    'Threads', 2);
assert(again.fit.resources.Threads == 2, 'zelmor_test: the fit ignored Threads');
% One worker process per plug-in thread: the ranges after the first call are
% spread over `expected` processes (run here when no process pool exists).
if expected > 1
  warning('off', 'zelmor:test:noParallel', 'local');
  text = evalc('par = zelmor_test(y, X, Z, W, opts{:}, ''Display'', ''on'', ''Parallel'', true);');
  assert(~isempty(strfind(text, sprintf('on %d processes of 1 threads', expected))), text);
  assert(isequal(par.boot, res.boot));
end

bad = {0, 1.5, 1025, NaN, 'all', [1 2]};
for k = 1:numel(bad)
  expect_error(@() kavrel_fit(y, X, Z, W, base{:}, 'Threads', bad{k}), 'kavrel:fit:badThreads');
  expect_error(@() kavrel_predict(fit, X(rows, :), Z(rows, :), W(rows, :), 'Threads', bad{k}), ...
               'kavrel:predict:badThreads');
  expect_error(@() zelmor_test(y, X, Z, W, opts{:}, 'Threads', bad{k}), 'zelmor:test:badThreads');
end
expect_error(@() kavrel_predict(fit, X(rows, :), Z(rows, :), W(rows, :), 'Thread', 2), ...
             'kavrel:predict:unknownOption');
fprintf('test_wrap_threads: %d threads by default, requests and bits checked\n', expected);
end

function s = strip(fit)
% A fit without what only reports how it ran.
s = rmfield(fit, 'resources');
s.options = rmfield(s.options, 'Threads');
end

function expect_error(f, id)
try
  f();
catch err
  assert(strcmp(err.identifier, id), 'expected %s, got %s (%s)', id, err.identifier, err.message);
  return;
end
error('test:noError', 'no error; expected %s', id);
end
