function test_zelmor_entry()
% The zelmor entry from Octave: defaults, outputs, the bootstrap request,
% schemes and supplied draws, the null type, ignored inputs, truncated counts
% and the help text.

% Run from this folder: a help stub in the working folder would shadow the plug-in.
cd(fileparts(mfilename('fullpath')));
[data, theta0] = zelmor_fixture_data(40);
n = size(data, 1);
R = (0.5 + 0.15 * (0:7)') * [1 1];
base = {data, theta0, [1 2 3], [2 0 0 1 2 1], 4, 2, [0.3 0.35], R, [8 2 2 2]};
defaults = {0, 0, 0, 0, 1e-6, 50, 0};

% Exactly nine inputs: the defaults, one 2 x 1 output.
res = zelmor(base{:});
assert(isequal(size(res), [2 1]) && all(isfinite(res)));
assert(res(1) > res(2));
assert(same(zelmor(base{:}, defaults{:}), res));
assert(same(zelmor(base{:}, 0, 0, 0, 0, 1e-6, 50, 0, zeros(n, 1)), res));
zelmor(base{:});  % no output requested: ans is set
assert(same(ans, res));

% Input 13 = 0.5: the bootstrap path with B = 0.
[r, boot] = zelmor(base{:}, 0, 0, 0, 0.5);
assert(isequal(size(boot), [0 2]) && same(r, res));
% With the bootstrap requested and one output, only output 1 comes back.
r1 = zelmor(base{:}, 0, 0, 0, 3);
assert(same(r1, res));

% Two identical calls: identical outputs (seeds b + RSS0).
[ra, ba] = zelmor(base{:}, 0, 0, 0, 3, 1e-6, 50, 1);
[rb, bb] = zelmor(base{:}, 0, 0, 0, 3, 1e-6, 50, 1);
assert(same(ra, rb) && same(ba, bb) && isequal(size(ba), [3 2]));
assert(all(isfinite(ba(:))) && numel(unique(ba(:, 1))) == 3);

% Scheme 1, -3 and NaN: the same normal wild bootstrap; 0 and 2 differ from it.
[~, bm3] = zelmor(base{:}, 0, 0, 0, 3, 1e-6, 50, -3);
[~, bnan] = zelmor(base{:}, 0, 0, 0, 3, 1e-6, 50, NaN);
[~, b0] = zelmor(base{:}, 0, 0, 0, 3, 1e-6, 50, 0);
[~, b2] = zelmor(base{:}, 0, 0, 0, 3, 1e-6, 50, 2);
assert(same(ba, bm3) && same(ba, bnan));
assert(~isequal(b0, ba) && ~isequal(b2, ba) && ~isequal(b0, b2));

% Scheme 2 with supplied draws: the draws are the multipliers, unmapped, so
% any other wild scheme with the same draws gives the same replicates.
mult = reshape(0.25 + mod((1:3 * n)' * 0.37, 1.5), n, 3);
[~, s2] = zelmor(base{:}, 0, 0, 0, 3, 1e-6, 50, 2, mult);
[~, s7] = zelmor(base{:}, 0, 0, 0, 3, 1e-6, 50, 7, mult);
assert(same(s2, s7) && ~isequal(s2, b2));
mapped = -0.6180339887498949 * (mult < 0.7236067977499789) + ...
         1.618033988749895 * (mult >= 0.7236067977499789);
[~, smapped] = zelmor(base{:}, 0, 0, 0, 3, 1e-6, 50, 2, mapped);
assert(~isequal(s2, smapped));
% Supplied row numbers (scheme 0): fractions truncate, any shape with n*B values.
rows = reshape(mod((0:3 * n - 1)' * 7, n), n, 3);
[~, srows] = zelmor(base{:}, 0, 0, 0, 3, 1e-6, 50, 0, rows);
[~, sfrac] = zelmor(base{:}, 0, 0, 0, 3, 1e-6, 50, 0, rows(:)' + 0.9);
assert(same(srows, sfrac) && ~isequal(srows, b0));

% Supplied draws with fewer than n values are ignored.
[~, bshort] = zelmor(base{:}, 0, 0, 0, 3, 1e-6, 50, 2, ones(n - 1, 1));
assert(same(bshort, b2));

% Null type 1.9 acts as 1; null type 3 (and NaN, 1e10) gives RSS0 = RSS1 everywhere.
[r1, t1] = zelmor(base{:}, 0, 0, 1, 2, 1e-6, 50, 1);
[r19, t19] = zelmor(base{:}, 0, 0, 1.9, 2, 1e-6, 50, 1);
assert(same(r1, r19) && same(t1, t19) && r1(1) ~= r1(2));
for type = [3, -1, NaN, 1e10]
  [r3, t3] = zelmor(base{:}, 0, 0, type, 2, 1e-6, 50, 1);
  assert(r3(1) == r3(2) && isequal(t3(:, 1), t3(:, 2)) && r3(2) == res(2));
end

% No observations: zero sums and zero replicates.
[rz, bz] = zelmor(zeros(0, 6), base{2:end}, 0, 0, 0, 2);
assert(isequal(rz, [0; 0]) && isequal(bz, zeros(2, 2)));
% A NaN response makes RSS0 NaN: the generated replicates are NaN, not garbage.
bad = data;
bad(5, 1) = NaN;
for scheme = [0 2 1]
  [rn, bn] = zelmor(bad, base{2:end}, 0, 0, 0, 2, 1e-6, 50, scheme);
  assert(isnan(rn(1)) && all(isnan(bn(:))));
end

% Elements 1 and 2 of input 4 are not read.
assert(same(zelmor(data, theta0, [1 2 3], [2 99 NaN 1 2 1], base{5:end}), res));

% Fractional counts are truncated: inputs 3, 4, 5, 6, 9 and 15.
frac = zelmor(data, theta0, [1.7 2.2 3.9], [2.5 0 0 1.99 2.7 1.2], 4.9, 2.6, [0.9 1.1], ...
              R, [8.3 2.8 2.1 2.99], 0, 1, 0, 0, 1e-6, 3.7);
assert(same(frac, zelmor(data, theta0, [1 2 3], [2 0 0 1 2 1], 4, 2, [0.9 1.1], R, ...
                         [8 2 2 2], 0, 1, 0, 0, 1e-6, 3)));

% Bandwidth selection off: input 7 holds the bandwidths themselves, so
% doubling them changes the sums.
assert(~isequal(zelmor(data, theta0, [1 2 3], [2 0 0 1 2 1], 4, 2, [0.6 0.7], R, ...
                       [8 2 2 2]), res));
% Knot selection and bandwidth search switched on by NaN as by 1.
assert(same(zelmor(base{1:6}, [0.9 1.1], R, [8 2 2 2], NaN, NaN), ...
            zelmor(base{1:6}, [0.9 1.1], R, [8 2 2 2], 1, 1)));

% help prints the call.
text = evalc('help zelmor');
assert(~isempty(strfind(text, 'RES = ZELMOR(DATA, THETA0, CAND, DIMS, M, K, H, R, SETTINGS)')));
assert(~isempty(strfind(text, '[RES, BOOT] = ZELMOR(')));
end

function ok = same(a, b)
% Equal sizes and equal values, NaN matching NaN.
ok = isequal(size(a), size(b)) && isequaln(a, b);
end
