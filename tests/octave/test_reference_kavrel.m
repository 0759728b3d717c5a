function test_reference_kavrel()
% The estimation plug-in kavrel against the plain scalar-loop transcription of
% the estimation in tests/octave/reference (ref_kavrel and the routines below
% it), used as an oracle. Every output must agree bit for bit, NaN included,
% and with the sign of zero. Each case also checks that the oracle stayed on
% the defined path: no least-squares call met a refused triangular inverse.

here = fileparts(mfilename('fullpath'));
addpath(fullfile(here, 'reference'));
t0 = tic;

check_oracle_examples();

% Fixed K, rule-of-thumb bandwidths. The grid reaches beyond the index range,
% so some points have an empty window (estimate and variance 0) or a local
% determinant below 1/n. The bias reads the first 2*J1 + 1 values of each
% link's stretch of R as absolute bandwidths (the columns of R differ, so the
% column-major reading across columns is exercised).
[data, theta0] = ref_model_data(50, 2, 1, 2, 11);
grid = [linspace(-0.9, 0.9, 15)', linspace(-0.6, 0.8, 15)'];
R = [linspace(0.5, 1.5, 8)', linspace(0.6, 1.3, 8)'];
o = compare_kavrel('fixed K = 2, rule of thumb, T = 1', ...
                   {data, theta0, grid, [1 2 3], [2 1 4 2 2], [1 1.2], R, [8 2 2 1], 1e-6, 4, 0, 0});
assert(o{7} == 2);
assert(~isequal(reshape(o{1}, 2, 2), theta0), 'the fit did not move the directions');
assert(any(o{5}(:) ~= 0), 'the bias is identically 0');
assert(any(o{3}(:) == 0) && any(o{3}(:) ~= 0), 'no empty-window point on the grid');

% p = 3, d = 2, spline order 3, T = 2 (bias window of 5 rows per link).
[data, theta0] = ref_model_data(60, 3, 2, 2, 23);
grid = [linspace(-0.6, 0.6, 10)', linspace(-0.7, 0.5, 10)'];
R = [linspace(0.4, 1.2, 6)', linspace(0.5, 1.4, 6)'];
o = compare_kavrel('fixed K = 1, p = 3, d = 2, m = 3, T = 2', ...
                   {data, theta0, grid, [0 1 2], [3 2 3 1 2], [0.8 1], R, [6 2 1 2], 1e-6, 5, 0, 0});
assert(o{7} == 1 && any(o{5}(:) ~= 0));

% K = 0 and T = 0 with exactly eight inputs (tol 1e-6, 50 iterations).
[data, theta0] = ref_model_data(40, 2, 1, 2, 5);
grid = [linspace(-0.5, 0.5, 8)', linspace(-0.5, 0.5, 8)'];
o = compare_kavrel('K = 0, T = 0, eight inputs', ...
                   {data, theta0, grid, [0 1], [2 1 4 0 2], [1 1], ones(3, 2), [3 1 1 0]});
assert(o{7} == 0 && all(o{5}(:) == 0));

% Knots by BIC among [6 2 3 7] and the bandwidth search scored at the grid.
% The winner (K = 3, position 2) follows the larger candidate 6, so the
% entries of output 2 beyond q*(d + m + K) hold that earlier fit's values.
[data, theta0] = ref_model_data(50, 2, 1, 2, 11);
grid = [linspace(-0.5, 0.5, 12)', linspace(-0.5, 0.6, 12)'];
R = [linspace(0.5, 1.5, 8)', linspace(0.6, 1.3, 8)'];
[o, hsel, iout] = compare_kavrel('knots by BIC, bandwidth search, T = 1', ...
                   {data, theta0, grid, [6 2 3 7], [2 1 4 2 2], [1 1.2], R, [8 2 2 1], 1e-6, 4, 1, 1});
assert(o{7} == 3 && any(o{2}(2*(1+4+3)+1:end) ~= 0));
fprintf('  K = %d, h = [%s], window positions [%s]\n', o{7}, num2str(hsel, 6), num2str(iout));

% Both switches NaN, fractional counts (truncated), T = 2, J1 ~= J2.
[data, theta0] = ref_model_data(56, 2, 1, 2, 31);
grid = [linspace(-0.5, 0.5, 10)', linspace(-0.4, 0.5, 10)'];
R = [linspace(0.5, 1.6, 9)', linspace(0.7, 1.5, 9)'];
[o, hsel, iout] = compare_kavrel('NaN switches, fractional counts, T = 2, J1 = 1, J2 = 3', ...
                   {data, theta0, grid, [1.7 2 3.2], [2.2 1.9 4.9 2 2.5], [0.9 1.1], R, ...
                    [9.5 1.2 3.7 2.1], 1e-6, 3.9, NaN, NaN});
assert(any(o{7} == [1 2 3]));
fprintf('  K = %d, h = [%s], window positions [%s]\n', o{7}, num2str(hsel, 6), num2str(iout));

% Search with p = 3, d = 2 and knots by BIC among [2 0 1 3].
[data, theta0] = ref_model_data(60, 3, 2, 2, 47);
grid = [linspace(-0.6, 0.6, 8)', linspace(-0.6, 0.6, 8)'];
R = [linspace(0.5, 1.5, 8)', linspace(0.5, 1.5, 8)' * 1.1];
[o, hsel, iout] = compare_kavrel('p = 3, d = 2, knots by BIC, search, T = 1', ...
                   {data, theta0, grid, [2 0 1 3], [3 2 4 1 2], [1 1], R, [8 2 2 1], 1e-6, 3, 1, 1});
fprintf('  K = %d, h = [%s], window positions [%s]\n', o{7}, num2str(hsel, 6), num2str(iout));

% A start orthogonal to the first index covariate: every damped step raises the
% residual sum, so the first iteration ends in sixteen rejections and the fit
% held at the start is reported.
data = ref_model_data(60, 3, 1, 2, 23);
grid = [linspace(-0.6, 0.6, 8)', linspace(-0.7, 0.5, 8)'];
R = [linspace(0.4, 1.2, 6)', linspace(0.5, 1.4, 6)'];
args = {data, [0 0; 1 1; 1 1], grid, [0 1 2], [3 1 4 1 2], [1 1], R, [6 2 2 1], 1e-6, 20, 0, 0};
o = compare_kavrel('start held after sixteen rejections', args);
dg = cell(1, 9);
[dg{:}] = kavrel(args{:});
assert(strcmp(dg{9}.Termination, 'rejected'), 'the fit did not stall: %s', dg{9}.Termination);
assert(isequaln(dg(1:8), o));

fprintf('test_reference_kavrel: all cases identical (%.1f s)\n', toc(t0));
end

function [o, h, iout] = compare_kavrel(label, args)
% Calls the plug-in and the oracle with the same arguments; all eight outputs
% must be identical.
ref_ols_refusals('reset');
o = cell(1, 8);
[o{:}] = kavrel(args{:});
r = cell(1, 8);
[r{:}, h, iout] = ref_kavrel(args{:});
assert(ref_ols_refusals() == 0, '%s: the oracle met a refused triangular inverse; choose other data', label);
names = {'theta', 'c', 'ghat', 'cp', 'bias', 'var', 'K', 'sigma2'};
for i = 1:8
  ref_same_bits(o{i}, r{i}, sprintf('%s: output %d (%s)', label, i, names{i}));
end
fprintf('  identical: %s\n', label);
end

function check_oracle_examples()
% A few worked examples of the toolkit, so that a failure of a comparison
% points at the plug-in rather than at the oracle's own building blocks.
[Q, R] = ref_QRDecompN([3 1; 4 2; 0 2], 3, 2);
assert(isequal(Q(:, 1), [0.6; 0.8; 0]) && R(1, 1) == 5 && abs(R(1, 2) - 2.2) < 1e-15);
assert(abs(R(2, 2) - sqrt(4.16)) < 1e-15);
[b, A, st] = ref_LinearSolveSym([1; 1], 2, [4 2; NaN 3]);
assert(st == 2 && isequal(b, [0.125; 0.25]) && isequal(A([1 3 4]), [3/8 -1/4 1/2]));
[b, ~, st] = ref_LinearSolveSym([1; 1], 2, [1 1; 1 1]);
assert(st == -2 && isequal(b, [1; 1]));
[Ri, st] = ref_UpTriangularInv(7 * ones(2), 2, [2 1; 0 4]);
assert(st == 1 && isequal(Ri, [0.5 -0.125; 7 0.25]));
[~, st] = ref_UpTriangularInv(zeros(2), 2, [1 0; 0 5e-5]);
assert(st == 0);
t = [0 0 0 0 1 2 2 2 2];
assert(isequal(ref_BsplineMatrix(4, t, 9, [0.5; 1], 2), [1/8 19/32 1/4 1/32 0; 0 1/4 1/2 1/4 0]));
assert(isequal(ref_BsplineDerivative(4, t, 9, [0.5; 1], 2, 1), [-3/4 -3/16 3/4 3/16 0; 0 -3/4 0 3/4 0]));
assert(isequal(ref_BsplineMatrix(2, [0 0 1 2 2], 5, [2; 3; -0.5], 3), [0 0 1; 0 -1 2; 0 0 0]));
x = [0.3; 1.7; 0.9; 1.2; 0.05];
Bx = ref_BsplineMatrix(4, t, 9, x, 5);
for i = 0:4
  assert(isequal(ref_BsplineBasis(4, t, 9, x, 5, i), Bx(:, i + 1)));
end
s = ((1:99)' * 0.6180339887) - floor((1:99)' * 0.6180339887);
ss = sort(s);
assert(ref_SampleQuantile(s, 99, 1/3, 1) == (ss(33) + ss(34)) * 0.5);
assert(isequal(ref_QSort(s, 0, 98), ss));
assert(ref_Std([1 2 3 4], 4, 1) == sqrt(1.25));
end
