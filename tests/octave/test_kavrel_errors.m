1;
% Every input requirement of the kavrel plug-in, broken one at a time: each
% call must raise the error identifier of the table and leave the caller's
% variables as they were. Calls next to the limits must succeed. Without the
% search the plug-in reads the first (2*J1 + 1)*q values of R, with it the
% first max(J, 2*J1 + 1)*q.

function u = lcg_uniform(count, seed)
  u = zeros(count, 1);
  s = seed;
  for i = 1:count
    s = mod(s * 16807, 2147483647);
    u(i) = s / 2147483647;
  end
end

function args = base_args()
  % n = 60, p = 2, d = 1, q = 2, m = 4, K = 3, candidates [2 3 5],
  % J = 7, J1 = J2 = 2, T = 2; R has 7 rows per link.
  n = 60;
  u = reshape(lcg_uniform(n * 5, 99), n, 5);
  Z = 2 * u(:, 1:2) - 1; X = u(:, 3); W = [ones(n, 1), 0.5 + u(:, 4)];
  y = sin(Z * [0.8; 0.6]) + W(:, 2) .* (Z * [0.6; -0.8]).^2 + X + 0.1 * u(:, 5);
  grid = repmat(linspace(-0.7, 0.7, 9)', 1, 2);
  R = repmat((0.3:0.1:0.9)', 1, 2);
  args = {[y X Z W], [1 0.5; 1 -0.5]', grid, [2 3 5], [2 1 4 3 2], [1 1], R, [7 2 2 2]};
end

function a = with(a, position, value)
  a{position} = value;
end

function a = with_element(a, position, index, value)
  a{position}(index) = value;
end

% ---------------------------------------------------------------------------
cd(tempdir());   % a help stub in the current folder would shadow the plug-in
A = base_args();
on = {1e-6, 50, 0, 1};        % bandwidth search on
onK = {1e-6, 50, 1, 0};       % knot selection on
R = A{7};
sparseR = sparse(R);
complexGrid = A{3} + 1i;
% 20040 observations and K = 10^6: the outputs are small, the n x (K + m) spline
% basis (160 GB) cannot be allocated.
big = with(with(with(A, 1, repmat(A{1}, 334, 1)), 4, 1e6), 5, [2 1 4 1e6 2]);

cases = {
  % description                     arguments                                   identifier
  'seven inputs',                   A(1:7),                                     'kavrel:inputCount'
  'fourteen inputs',                [A, {1e-6, 50, 0, 0, struct(), 0}],         'kavrel:inputCount'
  'options not a struct',           [A, {1e-6, 50, 0, 0, 0}],                   'kavrel:badOption'
  'options struct array',           [A, {1e-6, 50, 0, 0, struct('Threads', {1, 2})}], 'kavrel:badOption'
  'unknown option',                 [A, {1e-6, 50, 0, 0, struct('Thread', 2)}], 'kavrel:badOption'
  'zero threads',                   [A, {1e-6, 50, 0, 0, struct('Threads', 0)}], 'kavrel:badOption'
  'fractional threads',             [A, {1e-6, 50, 0, 0, struct('Threads', 2.5)}], 'kavrel:badOption'
  'NaN threads',                    [A, {1e-6, 50, 0, 0, struct('Threads', NaN)}], 'kavrel:badOption'
  'text threads',                   [A, {1e-6, 50, 0, 0, struct('Threads', 'all')}], 'kavrel:badOption'
  'single data matrix',             with(A, 1, single(A{1})),                   'kavrel:notRealDouble'
  'complex grid',                   with(A, 3, complexGrid),                    'kavrel:notRealDouble'
  'sparse bandwidth grid',          with(A, 7, sparseR),                        'kavrel:notRealDouble'
  'int32 dimension list',           with(A, 5, int32(A{5})),                    'kavrel:notRealDouble'
  'logical switch',                 [A, {1e-6, 50, true}],                      'kavrel:notRealDouble'
  'char tolerance',                 [A, {'x'}],                                 'kavrel:notRealDouble'
  'empty tolerance',                [A, {[]}],                                  'kavrel:tooFewValues'
  'empty search switch',            [A, {1e-6, 50, 0, []}],                     'kavrel:tooFewValues'
  'four dimensions',                with(A, 5, [2 1 4 3]),                      'kavrel:tooFewValues'
  'three settings',                 with(A, 8, [7 2 2]),                        'kavrel:tooFewValues'
  'negative p',                     with_element(A, 5, 1, -1),                  'kavrel:badCount'
  'NaN d',                          with_element(A, 5, 2, NaN),                 'kavrel:badCount'
  'order 1.9',                      with_element(A, 5, 3, 1.9),                 'kavrel:badCount'
  'negative K',                     with_element(A, 5, 4, -1),                  'kavrel:badCount'
  'q of 0.9',                       with_element(A, 5, 5, 0.9),                 'kavrel:badCount'
  'p beyond int range',             with_element(A, 5, 1, 3e9),                 'kavrel:badCount'
  'NaN J',                          with_element(A, 8, 1, NaN),                 'kavrel:badCount'
  'infinite J1',                    with_element(A, 8, 2, Inf),                 'kavrel:badCount'
  'negative J2',                    with_element(A, 8, 3, -1),                  'kavrel:badCount'
  'negative T',                     with_element(A, 8, 4, -2),                  'kavrel:badCount'
  'iteration limit 0.5',            [A, {1e-6, 0.5}],                           'kavrel:badCount'
  'NaN iteration limit',            [A, {1e-6, NaN}],                           'kavrel:badCount'
  'data with too few columns',      with(A, 1, A{1}(:, 1:5)),                   'kavrel:tooFewColumns'
  'too few initial directions',     with(A, 2, [1 0.5 1]),                      'kavrel:tooFewValues'
  'grid with one column',           with(A, 3, A{3}(:, 1)),                     'kavrel:tooFewColumns'
  'empty candidate list',           with(A, 4, []),                             'kavrel:tooFewValues'
  'NaN candidate',                  with(A, 4, [2 NaN 5]),                      'kavrel:badKnotList'
  'negative candidate',             with(A, 4, [-1 5]),                         'kavrel:badKnotList'
  'last candidate not largest',     with(A, 4, [2 5 3]),                        'kavrel:badKnotList'
  'K above K_max, selection off',   with_element(A, 5, 4, 6),                   'kavrel:badKnotList'
  'one bandwidth factor',           with(A, 6, 1),                              'kavrel:tooFewValues'
  'zero bandwidth factor',          with(A, 6, [1 0]),                          'kavrel:notPositive'
  'NaN bandwidth factor',           with(A, 6, [NaN 1]),                        'kavrel:notPositive'
  'infinite bandwidth factor',      with(A, 6, [1 Inf]),                        'kavrel:notPositive'
  'bias window T + 1 > 2*J1 + 1',   with(A, 8, [7 1 2 3]),                      'kavrel:badWindow'
  'search with J = J1 + J2 + 1',    [with(A, 8, [5 2 2 2]), on],                'kavrel:badWindow'
  'grid shorter than the bias rows', with(A, 7, R(1:4, :)),                     'kavrel:tooFewValues'
  'search grid shorter than J*q',   [with(A, 8, [8 2 2 2]), on],                'kavrel:tooFewValues'
  'zero in a bias row',             with_element(A, 7, 5, 0),                   'kavrel:notPositive'
  'negative 10th value (bias rows)', with_element(A, 7, 10, -0.5),              'kavrel:notPositive'
  'NaN in a search row',            [with_element(A, 7, 14, NaN), on],          'kavrel:notPositive'
  'knot count too large for memory', big,                                     'kavrel:outOfMemory'
  'coefficients beyond int range',  [with(A, 4, [2 2e9]), onK],                 'kavrel:outOfMemory'
};

% Under valgrind a failed allocation cannot throw (valgrind aborts instead),
% so the memory-checker run leaves out the call whose allocation fails.
if ~isempty(getenv('KAVREL_MEMCHECK'))
  cases(strcmp(cases(:, 1), 'knot count too large for memory'), :) = [];
end

for i = 1:rows(cases)
  [what, args, id] = cases{i, :};
  theta = 'unchanged'; c = 'unchanged';
  try
    [theta, c] = kavrel(args{:});
    error('test:noError', '%s: no error raised', what);
  catch err
    if ~strcmp(err.identifier, id)
      error('test:wrongError', '%s: expected %s, got %s (%s)', what, id, err.identifier, ...
            err.message);
    end
  end
  assert(strcmp(theta, 'unchanged') && strcmp(c, 'unchanged'), '%s: outputs changed', what);
end

% More than nine outputs (the ninth is the diagnostics struct).
try
  out = cell(1, 10);
  [out{:}] = kavrel(A{:});
  error('test:noError', 'ten outputs: no error raised');
catch err
  assert(strcmp(err.identifier, 'kavrel:outputCount'), err.identifier);
end

% Next to the limits, and values that are never read: all valid.
valid = {
  'K of -0.5 truncates to 0',       with_element(A, 5, 4, -0.5)
  'K above K_max, selection on',    [with_element(A, 5, 4, 6), onK]
  'J1 + J2 + 1 < J with search',    [with(A, 8, [6 2 2 2]), on]
  'J = J1 + J2 + 1, search off',    with(A, 8, [5 2 2 2])
  'T + 1 = 2*J1 + 1',               with(A, 8, [7 1 1 2])
  'NaN in a value never read',      with_element(A, 7, 14, NaN)
  'negative J, search off',         with_element(A, 8, 1, -4)
  'unordered candidates, last max', [with(A, 4, [5 2 8]), onK]
  'order 2, p = 1, one link',       {A{1}(:, [1 2 3 5]), 1, A{3}(:, 1), [0 2], [1 1 2 2 1], 2, ...
                                     R(:, 1), [7 2 2 2]}
  'G = 0 grid points',              with(A, 3, zeros(0, 2))
  'NaN tolerance',                  [A, {NaN}]
};
for i = 1:rows(valid)
  [what, args] = valid{i, :};
  try
    out = cell(1, 8);
    [out{:}] = kavrel(args{:});
  catch err
    error('test:unexpectedError', '%s: %s (%s)', what, err.identifier, err.message);
  end
end

disp('test_kavrel_errors: all checks passed');
