function test_zelmor_threads()
% The zelmor bootstrap through the options struct: Threads 1, 2 and many give
% the bits of the call without the struct, FirstReplicate ranges concatenate
% to the full run (generator and supplied draws), and bad values are refused.

% Run from this folder: a help stub in the working folder would shadow the plug-in.
cd(fileparts(mfilename('fullpath')));
[data, theta0] = zelmor_fixture_data(50);
n = size(data, 1);
R = (0.5 + 0.15 * (0:7)') * [1 1];
B = 8;
% Inputs 1..16 of a bootstrap call (null type 2, B replicates, scheme set below).
base = {data, theta0, [1 2 3], [2 0 0 1 2 1], 4, 2, [0.3 0.35], R, [8 2 2 2], 0, 0, 2, B, ...
        1e-6, 30};
rows = mod((0:n - 1)' * (1:B) * 7 + 3, n);
mult = cos((1:n)' * (1:B));

% {scheme, draws ([] for the generator)}
cases = {
  0, []
  1, []
  2, []
  0, rows
  2, mult
  };
for c = 1:size(cases, 1)
  scheme = cases{c, 1};
  draws = cases{c, 2};
  [res, boot] = zelmor(base{:}, scheme, draws);
  for threads = [1 2 3 16]
    [r, b] = zelmor(base{:}, scheme, draws, struct('Threads', threads));
    assert(same(r, res) && same(b, boot), 'case %d, %d threads', c, threads);
  end
  % Ranges [0, 3), [3, 4), [4, 8) computed apart, with their own thread counts.
  pieces = [0 3 2; 3 1 1; 4 4 5];
  joined = zeros(0, 2);
  for k = 1:size(pieces, 1)
    first = pieces(k, 1);
    count = pieces(k, 2);
    args = base;
    args{13} = count;
    part = [];
    if ~isempty(draws)
      part = draws(:, first + (1:count));
    end
    [r, b] = zelmor(args{:}, scheme, part, struct('FirstReplicate', first, 'Threads', pieces(k, 3)));
    assert(same(r, res), 'case %d, range %d: observed sums', c, k);
    joined = [joined; b];
  end
  assert(same(joined, boot), 'case %d: ranges joined', c);
end

% FirstReplicate without the bootstrap changes nothing.
assert(same(zelmor(base{1:12}, 0, 1e-6, 30, 0, [], struct('FirstReplicate', 4)), zelmor(base{1:12}, 0, 1e-6, 30)));

% Refused values, each before any work.
bad = {-1, 2.5, NaN, Inf, 2^31, [1 2], 'a'};
for k = 1:numel(bad)
  try
    [~, ~] = zelmor(base{:}, 0, [], struct('FirstReplicate', bad{k}));
    error('test:noError', 'FirstReplicate value %d was accepted', k);
  catch err
    assert(strcmp(err.identifier, 'zelmor:badOption'), 'value %d: %s', k, err.identifier);
    assert(~isempty(strfind(err.message, 'FirstReplicate')), err.message);
  end
end
end

function t = same(a, b)
% Equal sizes and equal bits (NaN equal to NaN).
t = isequal(size(a), size(b)) && all(typecast(a(:), 'uint64') == typecast(b(:), 'uint64'));
end
