function test_wrap_band_runs()
% kavrel_fit's bands bootstrap split into replicate ranges ('BandRange'),
% computed by separate octave-cli processes and joined by kavrel_fit_combine:
% the fit of the one run with every replicate, bit for bit; shares that do
% not make one run are refused by identifier.
[restoreDir, y, X, Z, W, truth, n] = wrap_setup(150, 33);
warning('off', 'kavrel:fit:noParallel');
% More replicates than the first chunk of a run (one per plug-in thread)
% holds, so that a share too runs in several calls.
B = 2 * nproc('current') + 5;
opts = {'Start', truth.theta, 'Knots', 2, 'Grid', 12, 'BandReplicates', B, 'BandSeed', 4};
for keep = [false true]
  full = plain(kavrel_fit(y, X, Z, W, opts{:}, 'KeepReplicates', keep));
  a = kavrel_fit(y, X, Z, W, opts{:}, 'KeepReplicates', keep, 'BandRange', [1 3]);
  b = kavrel_fit(y, X, Z, W, opts{:}, 'KeepReplicates', keep, 'BandRange', [4 B]);
  joined = plain(kavrel_fit_combine({b, a}));
  assert(isequaln(rmfield(joined, 'resources'), rmfield(full, 'resources')), 'KeepReplicates %d', keep);
end
assert(isequal(size(full.bands.links), [12 size(W, 2) B]));

% (resources: those of a share's final call, whose memory budget follows its
% replicate count.)
% A share: the whole estimation, no band of its own (NaN), its replicates in
% the plug-in's units: those of the full run's range.
s = plain(a);
assert(isequal(s.bandShare.range, [1 3]) && s.bandShare.replicates == B);
assert(all(isnan(s.bands.sd(:))) && all(isnan(s.bands.critical)) && s.bands.replicates == 3);
assert(isequaln(rmfield(s, {'bands', 'bandShare', 'options', 'resources'}), ...
                rmfield(full, {'bands', 'options', 'resources'})));
r = full.yScale ./ full.wScale;
assert(isequal(wrap_by_link(s.bandShare.links, r), full.bands.links(:, :, 1:3)));
assert(isequal(s.bands.links, full.bands.links(:, :, 1:3)));
% Typed, a share says what it is.
text = evalc('display(a)');
assert(~isempty(strfind(text, sprintf('band replicates 1-3 of %d (a share', B))), text);
% A share whose replicates run on worker processes: the same share.
spread = plain(kavrel_fit(y, X, Z, W, opts{:}, 'BandRange', [4 B], 'Parallel', 2, 'Threads', 2));
assert(isequal(spread.bandShare, plain(b).bandShare) && isequal(spread.g, full.g));

% A job array: three ranges, each in its own octave-cli process, joined in
% any order from the files they saved.
work = tempname();
mkdir(work);
cleanWork = onCleanup(@() remove_folder(work));
save(fullfile(work, 'input.mat'), 'y', 'X', 'Z', 'W', 'opts');
edges = [0 2 5 B];
paths = sprintf('addpath(''%s''); addpath(''%s'');', fileparts(which('kavrel')), ...
                fileparts(which('kavrel_fit')));
jobs = '';
for k = 1:3
  script = sprintf(['%s load(''%s''); share = kavrel_fit(y, X, Z, W, opts{:}, ''KeepReplicates'', true, ' ...
                    '''BandRange'', [%d %d]); save(''%s'', ''share'');'], paths, ...
                   fullfile(work, 'input.mat'), edges(k) + 1, edges(k + 1), ...
                   fullfile(work, sprintf('part%d.mat', k)));
  jobs = [jobs, sprintf('(cd %s && octave-cli --no-gui --norc --no-history --quiet --eval "%s") & ', ...
                        work, script)];
end
[status, out] = system(['(' jobs 'wait)']);
assert(status == 0, out);
files = cellfun(@(k) fullfile(work, sprintf('part%d.mat', k)), {3, 1, 2}, 'UniformOutput', false);
joined = plain(kavrel_fit_combine(files));
assert(isequaln(rmfield(joined, 'resources'), rmfield(full, 'resources')));
assert(isempty(joined.options.BandRange) && ~isfield(joined, 'bandShare'));
shares = cellfun(@(f) load(f), files, 'UniformOutput', false);
shares = cellfun(@(s) s.share, shares, 'UniformOutput', false);  % ranges 6..B, 1..2, 3..5

% Shares that do not make one run, and inputs that are no shares.
seed = kavrel_fit(y, X, Z, W, opts{:}, 'KeepReplicates', true, 'BandSeed', 5, 'BandRange', [6 B]);
other = y;
other(1) = other(1) + 1e-3;
data = kavrel_fit(other, X, Z, W, opts{:}, 'KeepReplicates', true, 'BandRange', [6 B]);
level = kavrel_fit(y, X, Z, W, opts{:}, 'KeepReplicates', true, 'Level', 0.9, 'BandRange', [6 B]);
more = kavrel_fit(y, X, Z, W, opts{:}, 'KeepReplicates', true, 'BandReplicates', B + 1, ...
                  'BandRange', [6 B + 1]);
twoVars = fullfile(work, 'two.mat');
x1 = shares{1};
x2 = 1;
save(twoVars, 'x1', 'x2');
notMat = fullfile(work, 'text.mat');
fid = fopen(notMat, 'w');
fprintf(fid, 'not a mat file\n');
fclose(fid);
bad = {
  'gap',             shares([1 2]),                 'kavrel:fit:partsIncomplete'
  'overlap',         [shares, shares(3)],           'kavrel:fit:partsIncomplete'
  'short',           shares(2:3),                   'kavrel:fit:partsIncomplete'
  'other seed',      [shares(2:3), {seed}],         'kavrel:fit:partsMismatch'
  'other data',      [shares(2:3), {data}],         'kavrel:fit:partsMismatch'
  'other level',     [shares(2:3), {level}],        'kavrel:fit:partsMismatch'
  'other B',         [shares(2:3), {more}],         'kavrel:fit:partsMismatch'
  'a whole fit',     [shares, {full}],              'kavrel:fit:badParts'
  'not a cell',      shares{1},                     'kavrel:fit:badParts'
  'empty',           {},                            'kavrel:fit:badParts'
  'not a fit',       {struct('bandShare', 1)},      'kavrel:fit:badParts'
  'missing file',    [files(1:2), {fullfile(work, 'part9.mat')}], 'kavrel:fit:missingFile'
  'two variables',   [files(2:3), {twoVars}],       'kavrel:fit:badParts'
  'not a .mat file', [files(2:3), {notMat}],        'kavrel:fit:badParts'
  };
for k = 1:size(bad, 1)
  expect_error(@() kavrel_fit_combine(bad{k, 2}), bad{k, 3}, bad{k, 1});
end
% The message names what differs.
try
  kavrel_fit_combine([shares(2:3), {seed}]);
catch err
  assert(~isempty(strfind(err.message, 'options.BandSeed')), err.message);
end

% The range itself, refused by identifier; the test has no band range.
base = {'Start', truth.theta, 'Knots', 2, 'BandReplicates', 10};
bad = {
  {'BandRange', [0 3]}
  {'BandRange', [4 3]}
  {'BandRange', [1 11]}
  {'BandRange', 3}
  {'BandRange', [1.5 3]}
  {'BandRange', [1 NaN]}
  {'BandRange', 'all'}
  {'BandRange', [1 3], 'Bands', 'plugin'}
  };
for k = 1:size(bad, 1)
  expect_error(@() kavrel_fit(y, X, Z, W, base{:}, bad{k}{:}), 'kavrel:fit:badBandRange', ...
               sprintf('case %d', k));
end
expect_error(@() zelmor_test(y, X, Z, W, 'Bootstrap', 3, 'BandRange', [1 2]), ...
             'zelmor:test:unknownOption', 'zelmor_test');
end

function s = plain(r)
% The plain struct of a kavrel_result.
s = struct(r);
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
