function test_same_identifiers()
% The same fault gets the same identifier suffix from both plug-ins: a table
% of faults, each made in the kavrel call and in the zelmor call on the same
% data, and the two identifiers compared with the expected one. The checks
% both entries make come from the shared readers (gateway/entry_readers.h,
% mex_args.h, options.h, budget_check.h, identified_data.h).
here = fileparts(mfilename('fullpath'));
startDir = cd(tempdir());   % a help stub in the current folder would shadow the plug-ins
restoreDir = onCleanup(@() cd(startDir));
addpath(here);

n = 30;
[data, theta0] = zelmor_fixture_data(n);
R = (0.5 + 0.15 * (0:7)') * [1 1];
base.kavrel = {data, theta0, repmat(linspace(0.2, 0.8, 5)', 1, 2), [1 2 3], [2 1 4 2 2], ...
               [1 1], R, [8 2 2 2], 1e-6, 20, 0, 0, struct()};
base.zelmor = {data, theta0, [1 2 3], [2 0 0 1 2 1], 4, 2, [0.3 0.35], R, [8 2 2 2], ...
               0, 0, 0, 0, 1e-6, 20, 0, [], struct()};
% Where each input is in each call: {position} or {position, element}.
at.kavrel = struct('data', {{1}}, 'cand', {{4}}, 'K', {{5, 4}}, 'm', {{5, 3}}, 'q', {{5, 5}}, ...
                   'bandwidth', {{6}}, 'settings', {{8}}, 'maxiter', {{10}}, 'selectK', {{11}}, ...
                   'selectH', {{12}}, 'options', {{13}});
at.zelmor = struct('data', {{1}}, 'cand', {{3}}, 'K', {{6}}, 'm', {{5}}, 'q', {{4, 5}}, ...
                   'bandwidth', {{7}}, 'settings', {{9}}, 'maxiter', {{15}}, 'selectK', {{10}}, ...
                   'selectH', {{11}}, 'options', {{18}});
zeroW = data;
zeroW(:, 6) = 0;
fewZ = data;
fewZ(:, 3:4) = repmat([0.1 0.2; 0.5 0.3; 0.9 0.7], 10, 1);

cases = {
  % fault                                  changes                                   suffix
  'NaN candidate',                         {'cand', [1 NaN 3]},                      'badKnotList'
  'negative candidate, selection on',      {'cand', [-1 2 3], 'selectK', 1},         'badKnotList'
  'negative last candidate',               {'cand', -1},                             'badKnotList'
  'last candidate not the largest',        {'cand', [1 3 2]},                        'badKnotList'
  'candidate beyond int range',            {'cand', [1 2 1e10]},                     'badKnotList'
  'K above the last candidate',            {'K', 4},                                 'badKnotList'
  'spline order 1.9',                      {'m', 1.9},                               'badCount'
  'no link',                               {'q', 0},                                 'badCount'
  'NaN iteration limit',                   {'maxiter', NaN},                         'badCount'
  'search window as long as the grid',     {'settings', [5 2 2 2], 'selectH', 1},    'badWindow'
  'search window shorter than T + 1',      {'settings', [8 1 0 3], 'selectH', 1},    'badWindow'
  'zero bandwidth',                        {'bandwidth', [0 1]},                     'notPositive'
  'NaN bandwidth',                         {'bandwidth', [1 NaN]},                   'notPositive'
  'single data',                           {'data', single(data)},                   'notRealDouble'
  'options not a struct',                  {'options', 0},                           'badOption'
  'unknown option',                        {'options', struct('Bogus', 1)},          'badOption'
  'zero threads',                          {'options', struct('Threads', 0)},        'badOption'
  'memory limit of 1 kB',                  {'options', struct('MemoryLimit', 1000)}, 'outOfMemory'
  'more coefficients than rows',           {'data', data(1:10, :)},                  'tooManyCoefficients'
  'W column of zeros',                     {'data', zeroW},                          'unidentified'
  'three distinct index rows',             {'data', fewZ},                           'unidentified'
};
for c = 1:size(cases, 1)
  got = cell(1, 2);
  plugins = {'kavrel', 'zelmor'};
  for k = 1:2
    plugin = plugins{k};
    args = base.(plugin);
    changes = cases{c, 2};
    for e = 1:2:numel(changes)
      where = at.(plugin).(changes{e});
      if numel(where) == 1
        args{where{1}} = changes{e + 1};
      else
        args{where{1}}(where{2}) = changes{e + 1};
      end
    end
    got{k} = raised(plugin, args);
  end
  expected = {['kavrel:' cases{c, 3}], ['zelmor:' cases{c, 3}]};
  if ~isequal(got, expected)
    error('test:sameIdentifiers', '%s: kavrel %s, zelmor %s; expected suffix %s', cases{c, 1}, ...
          got{1}, got{2}, cases{c, 3});
  end
end
% The base calls themselves are accepted.
assert(strcmp(raised('kavrel', base.kavrel), 'none') && strcmp(raised('zelmor', base.zelmor), 'none'));
fprintf('test_same_identifiers: %d faults, the same identifier in both plug-ins\n', size(cases, 1));
end

function id = raised(plugin, args)
try
  feval(plugin, args{:});
  id = 'none';
catch err
  id = err.identifier;
end
end
