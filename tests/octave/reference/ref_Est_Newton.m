function [theta, c, ghat, value] = ref_Est_Newton(c, y, Z, X, W, XW, theta0, tau, n, p, d, q, K, m, tol, maxiter)
% Spline single-index fit for K interior knots: least squares for beta and
% gamma at fixed directions, then one damped Gauss-Newton step on all
% directions (sixteen factors), renormalised. c comes in so that its entries
% beyond (d + L)*q keep their values. When all sixteen factors are rejected
% the fit held at theta is reported: its bases, c and residual sum.
L = K + m;
dq = d * q;
pq = p * q;
ncol = (d + L) * q;

% damping table
a = zeros(16, 1);
F = zeros(16, 1);
for f = 0:3
  a(f + 1) = 1 / power(3, f);
end
for f = 0:15
  t2 = 1 / power(2, f);
  F(f + 1) = sqrt(t2 * t2 - a(f + 1) * a(f + 1));
end
dv = [10 100 1000 1e4 1e5];
for z = 1:5
  F(11 + z) = F(11 + z) / dv(z);
end
F(1) = 1;

theta = reshape(theta0(1:pq), p, q);
D = zeros(n, ncol);
D(:, 1:dq) = XW(:, 1:dq);
Ucur = zeros(n, q);
tk = zeros(K + 2*m, q);
kept = cell(1, q);
held = cell(1, q);
value = NaN;
cfit = zeros(ncol, 1);

j = 0;
while j < maxiter
  % design at the current directions
  for k = 0:q-1
    u = ref_index_matrix(Z, theta(:, k + 1), n, p, 1);
    Ucur(:, k + 1) = u;
    tk(:, k + 1) = ref_knot_vector(u, n, tau, K, m);
    B = ref_BsplineMatrix(m, tk(:, k + 1), K + 2*m, u, n);
    held{k + 1} = B;
    for l = 0:L-1
      D(:, dq + k*L + l + 1) = B(:, l + 1) .* W(:, k + 1);
    end
  end
  % least squares and residuals
  cfit = ref_OLS(D, y, n, ncol);
  c(1:ncol) = cfit;
  r = y - ref_design_times(D, cfit, n, ncol);
  % Jacobian
  Jac = zeros(n, pq);
  for k = 0:q-1
    Bd = ref_BsplineDerivative(m, tk(:, k + 1), K + 2*m, Ucur(:, k + 1), n, 1);
    s = zeros(n, 1);
    for l = 0:L-1
      s = s + Bd(:, l + 1) .* cfit(dq + k*L + l + 1);
    end
    v = W(:, k + 1) .* s;
    for l = 0:p-1
      Jac(:, k*p + l + 1) = Z(:, l + 1) .* v;
    end
  end
  % normal equations
  acc = zeros(pq, 1);
  JtJ = zeros(pq, pq);
  for i = 1:n
    acc = acc + Jac(i, :)' .* r(i);
    JtJ = JtJ + Jac(i, :)' .* Jac(i, :);
  end
  delta = -acc;
  [delta, JtJ, status] = ref_LinearSolveSym(delta, pq, JtJ); %#ok<ASGLU>
  rss_old = 0;
  for i = 1:n
    rss_old = rss_old + r(i) * r(i);
  end
  % damped step search
  accepted = -1;
  for f = 0:15
    tt = theta(:) - F(f + 1) .* delta;
    tt = reshape(tt, p, q);
    for k = 1:q
      nrm = 0;
      for l = 1:p
        nrm = nrm + tt(l, k) * tt(l, k);
      end
      nrm = sqrt(nrm);
      if tt(1, k) > 0
        tt(:, k) = tt(:, k) ./ nrm;
      else
        tt(:, k) = tt(:, k) ./ (-nrm);
      end
    end
    for k = 0:q-1
      u = ref_index_matrix(Z, tt(:, k + 1), n, p, 1);
      tv = ref_knot_vector(u, n, tau, K, m);
      B = ref_BsplineMatrix(m, tv, K + 2*m, u, n);
      for l = 0:L-1
        D(:, dq + k*L + l + 1) = B(:, l + 1) .* W(:, k + 1);
      end
      kept{k + 1} = B;
    end
    rr = y - ref_design_times(D, cfit, n, ncol);
    rss_new = 0;
    for i = 1:n
      rss_new = rss_new + rr(i) * rr(i);
    end
    value = rss_new;
    if rss_old > rss_new
      theta = tt;
      accepted = f;
      break;
    end
  end
  if accepted < 0
    kept = held;
    value = rss_old;
    break;
  end
  % convergence on the damped step before normalisation
  maxstep = 0;
  for z = 1:pq
    st = abs(F(accepted + 1) * delta(z));
    if st > maxstep
      maxstep = st;
    end
  end
  if tol > maxstep
    break;
  end
  j = j + 1;
end

% link values at the directions reported
ghat = zeros(n, q);
for k = 0:q-1
  s = zeros(n, 1);
  for l = 0:L-1
    s = s + kept{k + 1}(:, l + 1) .* cfit(dq + k*L + l + 1);
  end
  ghat(:, k + 1) = s;
end
end
