function test_zelmor_errors()
% Every input check of the zelmor entry: each broken caller guarantee raises
% zelmor:<reason> with a message naming the input, and the plug-in keeps
% working afterwards.

% Run from this folder: a help stub in the working folder would shadow the plug-in.
cd(fileparts(mfilename('fullpath')));

n = 30;
i = (1:n)';
z1 = mod(i * 0.6180339887498949, 1);
z2 = mod(i * 0.4142135623730951, 1);
x = cos(1.3 * i);
w = 0.5 + mod(i * 0.7320508075688772, 1);
y = (0.5 * x + sin(3 * (0.8 * z1 + 0.6 * z2))) + w .* (x + (0.6 * z1 + 0.8 * z2) .^ 2);
data = [y x z1 z2 ones(n, 1) w];
R = (0.5 + 0.15 * (0:7)') * [1 1];
% Inputs 1..17 of a valid bootstrap call (B = 2, scheme 0, no usable draws).
v = {data, [0.7 0.5; 0.7 0.8], [1 2 3], [2 0 0 1 2 1], 4, 2, [0.3 0.35], R, [8 2 2 2], ...
     0, 0, 0, 2, 1e-6, 20, 0, []};
reference = zelmor(v{1:9});

% {description, inputs, number of outputs, identifier, input named (0: none)}
cases = {
  'eight inputs',            v(1:8), 1, 'zelmor:inputCount', 0
  'nineteen inputs',         [v, {struct(), 0}], 1, 'zelmor:inputCount', 0
  'options not a struct',    [v, {0}], 1, 'zelmor:badOption', 18
  'unknown option',          [v, {struct('threads', 2)}], 1, 'zelmor:badOption', 18
  'zero threads',            [v, {struct('Threads', 0)}], 1, 'zelmor:badOption', 18
  'vector threads',          [v, {struct('Threads', [1 2])}], 1, 'zelmor:badOption', 18
  'three outputs',           v, 3, 'zelmor:outputCount', 0
  'two outputs, no bootstrap', v(1:9), 2, 'zelmor:outputCount', 0
  'single data',             with(v, 1, single(data)), 1, 'zelmor:notRealDouble', 1
  'sparse data',             with(v, 1, sparse(data)), 1, 'zelmor:notRealDouble', 1
  'complex directions',      with(v, 2, [0.7 0.5; 0.7 0.8] + 1i), 1, 'zelmor:notRealDouble', 2
  'int32 candidates',        with(v, 3, int32([1 2 3])), 1, 'zelmor:notRealDouble', 3
  'logical switch',          with(v, 10, true), 1, 'zelmor:notRealDouble', 10
  'char null type',          with(v, 12, 'a'), 1, 'zelmor:notRealDouble', 12
  'cell draws',              with(v, 17, {1}), 2, 'zelmor:notRealDouble', 17
  'empty order',             with(v, 5, []), 1, 'zelmor:tooFewValues', 5
  'empty knot count',        with(v, 6, []), 1, 'zelmor:tooFewValues', 6
  'empty tolerance',         with(v, 14, zeros(0, 1)), 2, 'zelmor:tooFewValues', 14
  'empty scheme',            with(v, 16, []), 2, 'zelmor:tooFewValues', 16
  'five dimensions',         with(v, 4, [2 0 0 1 2]), 1, 'zelmor:tooFewValues', 4
  'p = 0',                   with(v, 4, [0 0 0 1 2 1]), 1, 'zelmor:badCount', 4
  'p = NaN',                 with(v, 4, [NaN 0 0 1 2 1]), 1, 'zelmor:badCount', 4
  'd = -1',                  with(v, 4, [2 0 0 -1 2 1]), 1, 'zelmor:badCount', 4
  'q = 0',                   with(v, 4, [2 0 0 1 0 0]), 1, 'zelmor:badCount', 4
  'q beyond int',            with(v, 4, [2 0 0 1 3e9 1]), 1, 'zelmor:badCount', 4
  'q1 = -1',                 with(v, 4, [2 0 0 1 2 -1]), 1, 'zelmor:badCount', 4
  'q1 > q',                  with(v, 4, [2 0 0 1 2 3]), 1, 'zelmor:badCount', 4
  'q1 = Inf',                with(v, 4, [2 0 0 1 2 Inf]), 1, 'zelmor:badCount', 4
  'too few data columns',    with(v, 1, data(:, 1:5)), 1, 'zelmor:tooFewColumns', 1
  'too few directions',      with(v, 2, [0.7 0.5 0.7]), 1, 'zelmor:tooFewValues', 2
  'order 1',                 with(v, 5, 1.9), 1, 'zelmor:badCount', 5
  'order NaN',               with(v, 5, NaN), 1, 'zelmor:badCount', 5
  'K = -1',                  with(v, 6, -1), 1, 'zelmor:badCount', 6
  'K = Inf',                 with(v, 6, Inf), 1, 'zelmor:badCount', 6
  'iteration limit 0',       with(v, 15, 0.5), 1, 'zelmor:badCount', 15
  'iteration limit NaN',     with(v, 15, NaN), 1, 'zelmor:badCount', 15
  'empty candidates',        with(v, 3, []), 1, 'zelmor:tooFewValues', 3
  'candidates not ending largest', with(v, 3, [1 3 2]), 1, 'zelmor:badKnotList', 3
  'candidate NaN',           with(v, 3, [1 NaN 3]), 1, 'zelmor:badKnotList', 3
  'candidate negative, selection on', with(v, 3, [-1 2 3], 10, 1), 1, 'zelmor:badKnotList', 3
  'last candidate negative', with(v, 3, -1, 6, -1, 10, 1), 1, 'zelmor:badKnotList', 3
  'K = Inf, selection on',   with(v, 6, Inf, 10, 1), 1, 'zelmor:badCount', 6
  'candidate beyond int',    with(v, 3, [1 2 1e10]), 1, 'zelmor:badKnotList', 3
  'last candidate below K',  with(v, 6, 4), 1, 'zelmor:badKnotList', 3
  'too few bandwidths',      with(v, 7, 0.3), 1, 'zelmor:tooFewValues', 7
  'zero bandwidth',          with(v, 7, [0.3 0]), 1, 'zelmor:notPositive', 7
  'NaN bandwidth',           with(v, 7, [NaN 0.3]), 1, 'zelmor:notPositive', 7
  'negative factor',         with(with(v, 11, 1), 7, [-1 1]), 1, 'zelmor:notPositive', 7
  'infinite factor',         with(with(v, 11, 1), 7, [1 Inf]), 1, 'zelmor:notPositive', 7
  'three settings',          with(v, 9, [8 2 2]), 1, 'zelmor:tooFewValues', 9
  'J NaN, search off',       with(v, 9, [NaN 2 2 2]), 1, 'zelmor:badCount', 9
  'T beyond int, search off', with(v, 9, [8 2 2 -3e9]), 1, 'zelmor:badCount', 9
  'J1 = -1, search on',      with(v, 9, [8 -1 2 2], 11, 1), 1, 'zelmor:badCount', 9
  'T = -1, search on',       with(v, 9, [8 2 2 -1], 11, 1), 1, 'zelmor:badCount', 9
  'J = J1 + J2 + 1',         with(v, 9, [5 2 2 2], 11, 1), 1, 'zelmor:badWindow', 9
  'short grid, search on',   with(v, 8, R(1:15), 11, NaN), 1, 'zelmor:tooFewValues', 8
  'B = -1',                  with(v, 13, -1), 2, 'zelmor:badCount', 13
  'B = NaN',                 with(v, 13, NaN), 2, 'zelmor:badCount', 13
  'B = Inf',                 with(v, 13, Inf), 2, 'zelmor:badCount', 13
  'draws: n but not n*B',    with(v, 17, zeros(n, 1)), 2, 'zelmor:tooFewValues', 17
  'draws: row -1',           with(v, 17, [zeros(n, 1); -1; zeros(n - 1, 1)]), 2, 'zelmor:badDraws', 17
  'draws: row n',            with(v, 17, n * ones(n, 2)), 2, 'zelmor:badDraws', 17
  'draws: row NaN',          with(v, 17, [NaN(1, 1); zeros(2 * n - 1, 1)]), 2, 'zelmor:badDraws', 17
  'draws: row Inf',          with(v, 17, [zeros(2 * n - 1, 1); Inf]), 2, 'zelmor:badDraws', 17
  'coefficients beyond int', with(v, 6, 2e9, 3, 2e9), 1, 'zelmor:outOfMemory', 0
  'knot-selection store beyond 2^50', with(v, 3, [zeros(1, 1e6 - 1), 1e9], 10, 1), 1, ...
                                          'zelmor:outOfMemory', 0
};

for c = 1:size(cases, 1)
  [what, inputs, nout, id, position] = cases{c, :};
  raised = false;
  try
    outs = cell(1, nout);
    [outs{:}] = zelmor(inputs{:});
  catch err
    raised = true;
    assert(strcmp(err.identifier, id), '%s: got "%s" (%s), expected %s', what, ...
           err.identifier, err.message, id);
    if position > 0
      assert(~isempty(strfind(err.message, sprintf('Input %d ', position))), ...
             '%s: the message does not name input %d: %s', what, position, err.message);
    end
  end
  assert(raised, '%s: no error raised', what);
end

% Guarantees that hold are not errors: draws outside [0, n) for a wild scheme,
% draws ignored without the bootstrap or with fewer than n values, R unread
% with the search off, B = 0.5, a non-integer scheme, K unread with knot
% selection on, candidates other than the last unread with it off.
assert(isequal(zelmor(v{1:5}, -3.5, v{7:9}, 1), zelmor(v{1:9}, 1)));
assert(isequal(zelmor(v{1:2}, [-1 -7.5 3], v{4:9}), reference));
[~, b] = zelmor(v{1:15}, 2, -5 * ones(n, 2));
assert(isequal(size(b), [2 2]) && all(isfinite(b(:))));
zelmor(v{1:12}, 0, v{14:16}, NaN(n, 1));
[~, b] = zelmor(v{1:16}, -ones(n - 1, 1));
assert(isequal(size(b), [2 2]));
assert(isequal(zelmor(v{1:7}, [], v{9}), reference));
[~, b] = zelmor(v{1:12}, 0.5, v{14:15}, 0.5);
assert(isequal(size(b), [0 2]));
% The plug-in still answers as before.
assert(isequal(zelmor(v{1:9}), reference));
end

function v = with(v, varargin)
% v with input varargin{1} replaced by varargin{2}, and so on in pairs.
for k = 1:2:numel(varargin)
  v{varargin{k}} = varargin{k + 1};
end
end
