function test_reference_zelmor()
% The test plug-in zelmor against the plain scalar-loop transcription of the
% test in tests/octave/reference (ref_zelmor and the routines below it), used
% as an oracle: [RSS0; RSS1] and the bootstrap sums must agree bit for bit,
% NaN included, and with the sign of zero. Each case also checks that the
% oracle stayed on the defined path: no least-squares call met a refused
% triangular inverse.

here = fileparts(mfilename('fullpath'));
addpath(fullfile(here, 'reference'));
t0 = tic;

check_generator_examples();

% Null types 0, 1, 2 for the last link (q1 = 1), fixed K and bandwidths,
% then knots by BIC.
[data, theta0] = ref_model_data(50, 2, 1, 2, 11);
R = [linspace(0.5, 1.5, 8)', linspace(0.6, 1.4, 8)'];
sets = [8 2 2 1];
for nt = 0:2
  compare_zelmor(sprintf('null type %d, q1 = 1, fixed K and h', nt), ...
                 {data, theta0, [1 2 3], [2 0 0 1 2 1], 4, 2, [0.3 0.35], R, sets, 0, 0, nt, 0, 1e-6, 4});
end
for nt = 0:2
  compare_zelmor(sprintf('null type %d, q1 = 1, knots by BIC among [3 1 2 4]', nt), ...
                 {data, theta0, [3 1 2 4], [2 0 0 1 2 1], 4, 2, [0.3 0.35], R, sets, 1, 0, nt, 0, 1e-6, 4});
end

% p = 3, d = 2, spline order 3; q1 = 1 for every null type, every link tested
% (q1 = 2) as zero and as constant, no link tested (q1 = 0), a fractional
% null type and one outside 0, 1, 2.
[data, theta0] = ref_model_data(60, 3, 2, 2, 23);
for nt = 0:2
  compare_zelmor(sprintf('p = 3, d = 2, m = 3, null type %d, q1 = 1', nt), ...
                 {data, theta0, [0 1 2], [3 0 0 2 2 1], 3, 1, [0.35 0.3], R, sets, 0, 0, nt, 0, 1e-6, 5});
end
compare_zelmor('q1 = 2, null type 0 (empty regression)', ...
               {data, theta0, [0 1 2], [3 0 0 2 2 2], 3, 1, [0.35 0.3], R, sets, 0, 0, 0, 0, 1e-6, 5});
compare_zelmor('q1 = 2, null type 1', ...
               {data, theta0, [0 1 2], [3 0 0 2 2 2], 3, 1, [0.35 0.3], R, sets, 0, 0, 1, 0, 1e-6, 5});
compare_zelmor('q1 = 0, null type 2', ...
               {data, theta0, [0 1 2], [3 0 0 2 2 0], 3, 1, [0.35 0.3], R, sets, 0, 0, 2, 0, 1e-6, 5});
compare_zelmor('null type 1.9 (acts as 1), fractional counts', ...
               {data, theta0, [0.5 1.2 2.9], [3.9 7 7 2.2 2.5 1.7], 3.6, 1.8, [0.35 0.3], R, sets, ...
                0, 0, 1.9, 0, 1e-6, 5.5});
res = compare_zelmor('null type 3 (no null fit)', ...
               {data, theta0, [0 1 2], [3 0 0 2 2 1], 3, 1, [0.35 0.3], R, sets, 0, 0, 3, 0, 1e-6, 5});
assert(res(1) == res(2));

% Bandwidth selection on: input 7 holds the factors, the search scores at
% 100 quantiles of each index (n < 100); T = 1 and T = 2, and with knots by
% BIC (NaN switches).
[data, theta0] = ref_model_data(50, 2, 1, 2, 11);
for T = 1:2
  for nt = [0 2]
    [~, ~, st] = compare_zelmor(sprintf('bandwidth search, T = %d, null type %d', T, nt), ...
                 {data, theta0, [1 2 3], [2 0 0 1 2 1], 4, 2, [1 1.2], R, [8 2 2 T], 0, 1, nt, 0, 1e-6, 4});
    fprintf('    h = [%s], window positions [%s]\n', num2str(st.h, 6), num2str(st.iout));
  end
end
[~, ~, st] = compare_zelmor('bandwidth search and knots by BIC, J1 = 1, J2 = 3, null type 1', ...
             {data, theta0, [3 1 2 4], [2 0 0 1 2 1], 4, 2, [0.9 1.1], R, [8 1 3 2], NaN, NaN, 1, 0, 1e-6, 4});
fprintf('    K = %d, h = [%s], window positions [%s]\n', st.K, num2str(st.h, 6), num2str(st.iout));

% Bootstrap, B = 3: residual resampling (scheme 0), Mammen two-point
% multipliers (scheme 2), normal multipliers (schemes 1 and NaN), supplied
% row numbers (scheme 0) and supplied multipliers (scheme 2, used unmapped);
% B = 0.5 takes the bootstrap path with no replicate.
B = 3;
[data, theta0] = ref_model_data(50, 2, 1, 2, 11);
n = size(data, 1);
[rows, mult] = supplied_draws(n, B, 99);
base = {data, theta0, [1 2 3], [2 0 0 1 2 1], 4, 2, [0.3 0.35], R, sets, 0, 0};
for nt = [0 2]
  compare_zelmor(sprintf('bootstrap scheme 0 (resampling), null type %d', nt), [base, {nt, B, 1e-6, 3, 0}]);
end
compare_zelmor('bootstrap scheme 2 (Mammen), null type 2', [base, {2, B, 1e-6, 3, 2}]);
compare_zelmor('bootstrap scheme 1 (normal), null type 1', [base, {1, B, 1e-6, 3, 1}]);
compare_zelmor('bootstrap scheme NaN (normal), null type 0', [base, {0, B, 1e-6, 3, NaN}]);
compare_zelmor('bootstrap, supplied row numbers, scheme 0', [base, {2, B, 1e-6, 3, 0, rows}]);
compare_zelmor('bootstrap, supplied multipliers, scheme 2', [base, {1, B, 1e-6, 3, 2, mult}]);
[res, boot] = compare_zelmor('bootstrap with B = 0.5', [base, {2, 0.5, 1e-6, 3, 2}]);
assert(isequal(size(boot), [0 2]));
assert(isequal(res, zelmor(base{:}, 2, 0, 1e-6, 3)));
% The bootstrap with the bandwidth search and knots by BIC on the observed data.
[data, theta0] = ref_model_data(60, 3, 2, 2, 23);
compare_zelmor('bootstrap scheme 2 after search and BIC, p = 3, d = 2', ...
               {data, theta0, [2 0 1 3], [3 0 0 2 2 1], 4, 1, [1 1], R, [8 2 2 1], 1, 1, 2, 2, 1e-6, 3, 2});

fprintf('test_reference_zelmor: all cases identical (%.1f s)\n', toc(t0));
end

function [res, boot, st] = compare_zelmor(label, args)
% Calls the plug-in and the oracle with the same arguments; the outputs must
% be identical. st is the oracle's observed fit.
ref_ols_refusals('reset');
boot = [];
if numel(args) >= 13 && args{13} ~= 0
  [res, boot] = zelmor(args{:});
  [r, b, st] = ref_zelmor(args{:});
  assert(ref_ols_refusals() == 0, '%s: the oracle met a refused triangular inverse; choose other data', label);
  ref_same_bits(res, r, sprintf('%s: [RSS0; RSS1]', label));
  ref_same_bits(boot, b, sprintf('%s: bootstrap sums', label));
else
  res = zelmor(args{:});
  [r, ~, st] = ref_zelmor(args{:});
  assert(ref_ols_refusals() == 0, '%s: the oracle met a refused triangular inverse; choose other data', label);
  ref_same_bits(res, r, sprintf('%s: [RSS0; RSS1]', label));
end
assert(all(isfinite(res)), '%s: non-finite sums', label);
fprintf('  identical: %s  [%.6g %.6g]\n', label, res(1), res(2));
end

function [rows, mult] = supplied_draws(n, B, seed)
% n x B row numbers in [0, n) and n x B multipliers in (-1, 1).
st = seed;
rows = zeros(n, B);
mult = zeros(n, B);
for i = 1:n*B
  st = mod(69069 * st + 1, 4294967296);
  rows(i) = floor(st / 4294967296 * n);
  mult(i) = 2 * (st + 0.5) / 4294967296 - 1;
end
end

function check_generator_examples()
% Worked examples of the generator, so that a failure of a bootstrap
% comparison points at the plug-in rather than at the oracle's generator.
[u, s] = ref_rand(4, 0.0);
assert(isequal(u * 65536, [13849; 3222; 9479; 10044]) && s == 10044);
u = ref_rand(1, 0.5);
assert(u == 0.22698211669921875);
[z, s] = ref_randn(2, 0, 1, 0.0);
assert(isequal(z, [-1.092681884765625; -0.876617431640625]) && s == 23848);
[z, s] = ref_randn(3, 2.5, 0, 7);
assert(all(z == 2.5));
[~, s2] = ref_rand(36, 7);
assert(s == s2);
end
