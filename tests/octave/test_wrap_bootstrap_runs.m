function test_wrap_bootstrap_runs()
% How zelmor_test runs its bootstrap: in timed chunks with progress, over
% worker processes ('Parallel'), and as replicate ranges computed by separate
% octave-cli processes and joined by zelmor_test_combine. Each must give the
% bits of the one plug-in call for all replicates.
[restoreDir, y, X, Z, W, truth, n, data] = wrap_setup(150, 33);
fit = kavrel_fit(y, X, Z, W, 'Start', truth.theta, 'Knots', 2);
% The plug-in sees y and W at unit scale; its sums move back by yScale^2.
[sdata, ~, yScale] = wrap_scaled(fit, y, X, Z, W);
y2 = yScale * yScale;
% More replicates than the first chunk (one per plug-in thread: the CPUs this
% process may run on) holds: at least two chunks.
B = 2 * nproc('current') + 5;

% {scheme, draws} against one direct plug-in call.
rows = 1 + mod((0:n - 1)' * (1:B) * 7 + 3, n);
cases = {
  'mammen',   []
  'normal',   []
  'residual', []
  'residual', rows
  };
for c = 1:size(cases, 1)
  opts = {'Fit', fit, 'Scheme', cases{c, 1}, 'Bootstrap', B};
  if ~isempty(cases{c, 2})
    opts = [opts, {'Draws', cases{c, 2}}];
  end
  [text, res] = evalc_result(@() zelmor_test(y, X, Z, W, opts{:}));
  callArgs = res.call;  % the plug-in inputs of the final call
  [sums, boot] = zelmor(sdata, callArgs{:});
  boot = boot * y2;
  assert(same(res.boot, boot) && res.RSS0 == sums(1) * y2 && res.RSS1 == sums(2) * y2, 'case %d', c);
  assert(isequal(res.replicates, [1 B]) && res.B == B);
  % Progress after every chunk but the last shows the replicates done so far.
  assert(~isempty(strfind(text, sprintf('of %d replicates', B))), text);
  assert(~isempty(regexp(text, 's elapsed, about [0-9.]+ s left', 'once')), text);
  [quiet, res2] = evalc_result(@() zelmor_test(y, X, Z, W, opts{:}, 'Display', 'off'));
  assert(isempty(quiet) && same(res2.boot, boot), 'case %d, display off', c);

  % Worker processes: 3, and one per core; one worker is the plain run.
  for workers = {3, true, 1}
    [~, rp] = evalc_result(@() zelmor_test(y, X, Z, W, opts{:}, 'Parallel', workers{1}));
    assert(same(rp.boot, boot) && rp.pvalue == res.pvalue && isequal(rp.call, res.call), ...
           'case %d, parallel', c);
  end
end

% A job array: three ranges, each in its own octave-cli process, joined
% (in any order, from files) to the full run, draws included.
work = tempname();
mkdir(work);
cleanWork = onCleanup(@() remove_folder(work));
opts = {'Fit', fit, 'Scheme', 'residual', 'Draws', rows, 'Display', 'off'};
save(fullfile(work, 'input.mat'), 'y', 'X', 'Z', 'W', 'opts');
full = zelmor_test(y, X, Z, W, opts{:});
edges = [0 4 5 B];
paths = sprintf('addpath(''%s''); addpath(''%s'');', fileparts(which('zelmor')), ...
                fileparts(which('zelmor_test')));
jobs = '';
for k = 1:3
  script = sprintf(['%s load(''%s''); r = zelmor_test(y, X, Z, W, opts{:}, ''Replicates'', [%d %d]); ' ...
                    'save(''%s'', ''r'');'], paths, fullfile(work, 'input.mat'), edges(k) + 1, ...
                   edges(k + 1), fullfile(work, sprintf('part%d.mat', k)));
  jobs = [jobs, sprintf('(cd %s && octave-cli --no-gui --norc --no-history --quiet --eval "%s") & ', ...
                        work, script)];
end
[status, out] = system(['(' jobs 'wait)']);
assert(status == 0, out);
files = cellfun(@(k) fullfile(work, sprintf('part%d.mat', k)), {3, 1, 2}, 'UniformOutput', false);
joined = zelmor_test_combine(files);
assert(same(joined.boot, full.boot) && joined.pvalue == full.pvalue);
assert(isequal(joined.call, full.call) && isequal(joined.replicates, [1 B]));
shares = cellfun(@(f) load(f), files, 'UniformOutput', false);
shares = cellfun(@(s) s.r, shares, 'UniformOutput', false);
% A share: its own rows, no p-value, and the call that repeats it alone.
s = shares{2};
assert(isequal(s.replicates, [1 4]) && size(s.boot, 1) == 4 && isnan(s.pvalue) && s.B == B);
callArgs = s.call;  % the plug-in inputs of the final call
[~, b] = zelmor(sdata, callArgs{:});
b = b * y2;
assert(same(b, s.boot) && same(b, full.boot(1:4, :)));

% Shares that do not make one run.
other = zelmor_test(y, X, Z, W, 'Fit', fit, 'Null', 'constant', 'Bootstrap', B, ...
                    'Replicates', [5 B], 'Display', 'off');
bad = {
  'gap',           shares([1 3]),               'zelmor:test:partsIncomplete'
  'overlap',       [shares, shares(2)],         'zelmor:test:partsIncomplete'
  'short',         shares(1:2),                 'zelmor:test:partsIncomplete'
  'other test',    [shares(1:2), {other}],      'zelmor:test:partsMismatch'
  'not a cell',    shares{1},                   'zelmor:test:badParts'
  'not a result',  {struct('a', 1)},            'zelmor:test:badParts'
  };
for k = 1:size(bad, 1)
  expect_error(@() zelmor_test_combine(bad{k, 2}), bad{k, 3}, bad{k, 1});
end

% Options of the run, refused by identifier.
base = {'Fit', fit, 'Bootstrap', 10};
bad = {
  {'Display', 'loud'},        'zelmor:test:badDisplay'
  {'Display', 1},             'zelmor:test:badDisplay'
  {'Parallel', 0},            'zelmor:test:badParallel'
  {'Parallel', 2.5},          'zelmor:test:badParallel'
  {'Parallel', 'yes'},        'zelmor:test:badParallel'
  {'Parallel', [true true]},  'zelmor:test:badParallel'
  {'Replicates', [0 3]},      'zelmor:test:badReplicates'
  {'Replicates', [4 3]},      'zelmor:test:badReplicates'
  {'Replicates', [1 11]},     'zelmor:test:badReplicates'
  {'Replicates', 3},          'zelmor:test:badReplicates'
  {'Replicates', [1.5 3]},    'zelmor:test:badReplicates'
  };
for k = 1:size(bad, 1)
  expect_error(@() zelmor_test(y, X, Z, W, base{:}, bad{k, 1}{:}), bad{k, 2}, bad{k, 1}{1});
end
% Without the bootstrap no range exists.
expect_error(@() zelmor_test(y, X, Z, W, 'Fit', fit, 'Bootstrap', 0, 'Replicates', [1 1]), ...
             'zelmor:test:badReplicates', 'no bootstrap');
end

function [text, res] = evalc_result(f)
% The printed output of f() and its result.
res = [];
text = evalc('res = f();');
end

function remove_folder(folder)
confirm_recursive_rmdir(false, 'local');
rmdir(folder, 's');
end

function expect_error(f, id, what)
try
  f();
catch err
  assert(strcmp(err.identifier, id), '%s: got %s (%s)', what, err.identifier, err.message);
  return;
end
error('test:noError', '%s: no error', what);
end

function t = same(a, b)
t = isequal(size(a), size(b)) && all(typecast(a(:), 'uint64') == typecast(b(:), 'uint64'));
end
