1;
% Valid calls of the kavrel plug-in: defaults, switches, truncated counts,
% output shapes and invariants, fewer outputs, and the kernel estimates and
% variances against a transcription in Octave at the final bandwidths.

function u = lcg_uniform(count, seed)
  % Park-Miller generator: the same numbers on every Octave version.
  u = zeros(count, 1);
  s = seed;
  for i = 1:count
    s = mod(s * 16807, 2147483647);
    u(i) = s / 2147483647;
  end
end

function P = make_problem()
  P.n = 120; P.p = 2; P.d = 1; P.q = 2; P.m = 4; P.K = 3;
  u = reshape(lcg_uniform(P.n * 6, 4242), P.n, 6);
  Z = 2 * u(:, 1:2) - 1;
  X = 2 * u(:, 3) - 1;
  W = [ones(P.n, 1), 0.5 + u(:, 4)];
  th = [0.8 0.6; 0.6 -0.8]';
  U = Z * th;
  y = W(:, 1) .* (X + sin(1.5 * U(:, 1))) + W(:, 2) .* (-0.5 * X + U(:, 2).^2 - 0.3) ...
      + 0.2 * (u(:, 5) - 0.5);
  P.data = [y X Z W u(:, 6)];          % one extra column, ignored
  P.theta0 = [1 0.5; 1 -0.5]';
  P.G = 15;
  P.grid = repmat(linspace(-0.8, 0.8, P.G)', 1, P.q);
  P.cand = [2 3 5];
  P.dims = [P.p P.d P.m P.K P.q];
  P.f = [1 0.8];
  P.R = [0.30 0.36 0.42 0.50 0.60 0.72 0.86 1.00; ...
         0.32 0.38 0.45 0.54 0.64 0.76 0.90 1.05]';
  P.settings = [8 2 2 2];
end

function out = call8(args, count)
  % All eight outputs (or `count` of them) of one call, in a cell.
  if nargin < 2, count = 8; end
  out = cell(1, count);
  [out{:}] = kavrel(args{:});
end

function args = base_args(P)
  args = {P.data, P.theta0, P.grid, P.cand, P.dims, P.f, P.R, P.settings};
end

function t = knot_vector(u, tau, m)
  % m copies of the minimum, quantiles (averaged inverse of the empirical
  % distribution), m copies of the maximum plus 0.0001.
  s = sort(u);
  n = numel(u);
  qs = zeros(1, numel(tau));
  for i = 1:numel(tau)
    h = n * tau(i);
    f = floor(h);
    if h == f
      qs(i) = (s(f) + s(f + 1)) * 0.5;
    else
      qs(i) = s(f + 1);
    end
  end
  t = [repmat(min(u), 1, m), qs, repmat(max(u) + 0.0001, 1, m)];
end

function B = bspline_basis(t, m, x)
  % Cox-de Boor recursion; terms with a zero knot span are left out.
  nt = numel(t);
  x = x(:);
  B = zeros(numel(x), nt - 1);
  for i = 1:nt - 1
    if t(nt) > t(i + 1)
      B(:, i) = (t(i) <= x) & (x < t(i + 1));
    else
      B(:, i) = (t(i) <= x);
    end
  end
  for k = 2:m
    Bk = zeros(numel(x), nt - k);
    for i = 1:nt - k
      d1 = t(i + k - 1) - t(i);
      d2 = t(i + k) - t(i + 1);
      if d1 ~= 0, Bk(:, i) = Bk(:, i) + (x - t(i)) .* B(:, i) / d1; end
      if d2 ~= 0, Bk(:, i) = Bk(:, i) + (t(i + k) - x) .* B(:, i + 1) / d2; end
    end
    B = Bk;
  end
end

function [U, r] = fit_state(P, theta, c, K)
  % Index values and residuals of the fit given by outputs 1, 2 and 7.
  n = P.n; p = P.p; d = P.d; q = P.q; m = P.m; L = K + m;
  y = P.data(:, 1); X = P.data(:, 2:1 + d);
  Z = P.data(:, 2 + d:1 + d + p); W = P.data(:, 2 + d + p:1 + d + p + q);
  U = Z * reshape(theta, p, q);
  tau = (1:K) / (K + 1);
  yhat = zeros(n, 1);
  for k = 1:q
    t = knot_vector(U(:, k), tau, m);
    gamma = c(d * q + (k - 1) * L + (1:L));
    ghat = bspline_basis(t, m, U(:, k)) * gamma;
    yhat = yhat + W(:, k) .* (X * c((k - 1) * d + (1:d)) + ghat);
  end
  r = y - yhat;
end

function [est, v] = local_linear(x, ytilde, w, r, pts, h)
  % Local-linear intercept with Epanechnikov weights on |x - u0| < h, and its
  % sandwich variance sum_j l_j^2 r_j^2.
  n = numel(x);
  est = zeros(numel(pts), 1);
  v = zeros(numel(pts), 1);
  for i = 1:numel(pts)
    delta = x - pts(i);
    rho = delta .* delta / h / h;
    kappa = (1 - rho) * 0.75 .* (rho < 1) / h;
    S0 = sum(kappa .* w.^2); S1 = sum(kappa .* delta .* w.^2);
    S2 = sum(kappa .* delta.^2 .* w.^2);
    T0 = sum(kappa .* ytilde .* w); T1 = sum(kappa .* delta .* ytilde .* w);
    D = S0 * S2 - S1 * S1;
    if 1 / n <= abs(D)
      est(i) = (S2 * T0 - S1 * T1) / D;
    end
    if D ~= 0
      v(i) = sum(((S2 - delta * S1) .* r .* kappa .* w).^2) / D^2;
    end
  end
end

function [est, v] = reference_at(P, out, k, h)
  % Kernel estimate and variance of link k at bandwidth h, from outputs 1, 2, 7.
  [U, r] = fit_state(P, out{1}, out{2}, out{7});
  d = P.d; p = P.p; q = P.q; L = out{7} + P.m;
  W = P.data(:, 2 + d + p:1 + d + p + q);
  t = knot_vector(U(:, k), (1:out{7}) / (out{7} + 1), P.m);
  ghat = bspline_basis(t, P.m, U(:, k)) * out{2}(d * q + (k - 1) * L + (1:L));
  [est, v] = local_linear(U(:, k), W(:, k) .* ghat + r, W(:, k), r, P.grid(:, k), h);
end

function assert_close(a, b, what)
  scale = max(1e-300, max(abs(b(:))));
  if max(abs(a(:) - b(:))) > 1e-8 * scale
    error('test:mismatch', '%s: largest difference %g (scale %g)', what, ...
          max(abs(a(:) - b(:))), scale);
  end
end

% ---------------------------------------------------------------------------
% Run from a neutral folder: a help stub in the current folder (the top of the
% source tree) would shadow the plug-in on the path.
cd(tempdir());
P = make_problem();
args = base_args(P);

% The plug-in runs, not its help stub; the stub's help text is found.
assert(exist('kavrel') == 3);
[~, ~, ext] = fileparts(which('kavrel'));
assert(strcmp(ext, ['.' mexext()]));
helptext = evalc('help kavrel');
assert(~isempty(strfind(helptext, 'kavrel(data, theta0, grid, Klist, dims, f, R, settings')));
assert(~isempty(strfind(helptext, 'Example')));

% Exactly eight inputs give tol 1e-6, 50 iterations and both switches off.
base = call8(args);
assert(isequal(base, call8([args, {1e-6, 50, 0, 0}])));
assert(isequal(base, call8([args, {1e-6}])));
assert(base{7} == P.K);

% Output shapes, and K_max (not K) sizing output 2.
Q = P.q * (P.p + P.d);
shapes = {[P.p * P.q, 1], [P.q * (P.d + P.m + 5), 1], [P.G, P.q], [Q, Q], ...
          [P.G, P.q], [P.G, P.q], [1, 1], [1, 1]};
for i = 1:8
  assert(isequal(size(base{i}), shapes{i}), 'output %d has size %s', i, mat2str(size(base{i})));
  assert(isreal(base{i}) && isa(base{i}, 'double'));
end
% Only the first (d + m + K)*q coefficients carry the fit; the rest stay 0.
used = (P.d + P.m + P.K) * P.q;
assert(all(base{2}(used + 1:end) == 0) && any(base{2}(1:used) ~= 0));

% Directions of unit length with a non-negative first component; symmetric,
% positive semidefinite cross-product matrix; positive sigma2.
theta = reshape(base{1}, P.p, P.q);
assert(all(abs(sqrt(sum(theta.^2, 1)) - 1) < 1e-12) && all(theta(1, :) >= 0));
assert(isequal(base{4}, base{4}'));
assert(min(eig(base{4})) >= -1e-10 * norm(base{4}));
assert(base{8} > 0 && all(base{6}(:) >= 0));

% Fewer outputs: the same values; with none, ans is output 1.
two = call8(args, 2);
assert(isequal(two, base(1:2)));
kavrel(args{:});
assert(isequal(ans, base{1}));

% Switches: exactly 0 and -0 are off; NaN and any other value are on.
assert(isequal(base, call8([args, {1e-6, 50, -0, -0}])));
onK = call8([args, {1e-6, 50, 1, 0}]);
assert(isequal(onK, call8([args, {1e-6, 50, NaN, 0}])));
assert(isequal(onK, call8([args, {1e-6, 50, -3.5, 0}])));
assert(any(onK{7} == P.cand));
onH = call8([args, {1e-6, 50, 0, 1}]);
assert(isequal(onH, call8([args, {1e-6, 50, 0, NaN}])));
assert(~isequal(onH{3}, base{3}));

% The result is the selected candidate, not its position.
sel = call8({P.data, P.theta0, P.grid, [4 6 8], P.dims, P.f, P.R, P.settings, 1e-6, 50, 1, 0});
assert(any(sel{7} == [4 6 8]));
assert(numel(sel{2}) == P.q * (P.d + P.m + 8));

% Counts are truncated toward zero: 3.7 is 3 in inputs 4, 5 and 8, and an
% iteration limit of 50.9 is 50 (tolerance 0, so the limit is reached).
frac = call8({P.data, P.theta0, P.grid, [2.7 3.7 5.2], [2.5 1.9 4.99 3.7 2.2], P.f, P.R, ...
              [8.9 2.3 2.7 2.1], 1e-6, 50.9, 1, 1});
assert(isequal(frac, call8([args, {1e-6, 50, 1, 1}])));
assert(isequal(call8([args, {0, 50.9}]), call8([args, {0, 50}])));
assert(isequal(call8([args, {0, 3.7}]), call8([args, {0, 3}])));

% Kernel estimates and variances at the final bandwidths. Rule of thumb:
% h_k = std(U_k, 1) * 1.06 * f_k.
[U, ~] = fit_state(P, base{1}, base{2}, base{7});
for k = 1:P.q
  h = std(U(:, k), 1) * (1.06 * P.f(k));
  [est, v] = reference_at(P, base, k, h);
  assert_close(base{3}(:, k), est, sprintf('estimate of link %d', k));
  assert_close(base{6}(:, k), v, sprintf('variance of link %d', k));
end
% With the search, the bandwidth is one of the window centres R(J1 + 1 + i, k) * s_k,
% i = 0 .. J - (J1 + J2 + 1) - 1; the variance output is the variance there.
J = P.settings(1); J1 = P.settings(2); J2 = P.settings(3);
[U, ~] = fit_state(P, onH{1}, onH{2}, onH{7});
for k = 1:P.q
  s = std(U(:, k), 1) * (1.06 * P.f(k));
  found = false;
  for i = 0:J - (J1 + J2 + 1) - 1
    [est, v] = reference_at(P, onH, k, P.R(J1 + 1 + i, k) * s);
    if max(abs(est - onH{3}(:, k))) <= 1e-8 * max(abs(est))
      assert_close(onH{6}(:, k), v, sprintf('variance of link %d after the search', k));
      found = true;
      break;
    end
  end
  assert(found, 'no window centre reproduces the estimate of link %d', k);
end

% T = 0: every bias is 0; otherwise the bias is finite.
noBias = call8({P.data, P.theta0, P.grid, P.cand, P.dims, P.f, P.R, [8 2 2 0]});
assert(all(noBias{5}(:) == 0));
assert(all(isfinite(base{5}(:))));

disp('test_kavrel_calls: all checks passed');
