function [cp, bs, vr, sigma2] = ref_varianceBias(y, Z, X, W, XW, r, U, c, ghat, n, p, d, q, m, grid, G, R, Sb, T, h, tau, K)
% Cross-product matrix of the parametric scores (covariates with their
% spline-space projection removed), bias and variance of the kernel
% estimates, and sigma2 = RSS / (n - q*(K + p + d + L)).
L = K + m;
qL = q * L;
Qn = q * (d + p);
grid = reshape(grid(1:G*q), G, q);
A = zeros(n, qL);
tk = cell(1, q);
for k = 0:q-1
  u = U(:, k + 1);
  tk{k + 1} = ref_knot_vector(u, n, tau, K, m);
  Bk = ref_BsplineMatrix(m, tk{k + 1}, 2*m + K, u, n);
  for l = 0:L-1
    A(:, k*L + l + 1) = Bk(:, l + 1) .* W(:, k + 1);
  end
end
Qa = ref_QRDecompN(A, n, qL);
Pc = zeros(n, d + p);
for j = 1:d + p
  if j <= d
    xc = X(:, j);
  else
    xc = Z(:, j - d);
  end
  a = zeros(qL, 1);
  for i = 1:n
    a = a + Qa(i, :)' .* xc(i);
  end
  s = zeros(n, 1);
  for l = 1:qL
    s = s + a(l) .* Qa(:, l);
  end
  Pc(:, j) = xc - s;
end
Ds = zeros(n, Qn);
for k = 0:q-1
  for j = 0:d-1
    Ds(:, k*d + j + 1) = Pc(:, j + 1) .* W(:, k + 1);
  end
end
dq = d * q;
for k = 0:q-1
  Bd = ref_BsplineDerivative(m, tk{k + 1}, 2*m + K, U(:, k + 1), n, 1);
  s = zeros(n, 1);
  for l = 0:L-1
    s = s + Bd(:, l + 1) .* c(dq + k*L + l + 1);
  end
  gd = s .* W(:, k + 1);
  for l = 0:p-1
    Ds(:, dq + k*p + l + 1) = Pc(:, d + l + 1) .* gd;
  end
end
cp = zeros(Qn, Qn);
for i = 1:n
  cp = cp + Ds(i, :)' .* Ds(i, :);
end
rss = 0;
for i = 1:n
  rss = rss + r(i) * r(i);
end
bs = ref_EstBias(R, Sb, T, h, y, Z, X, W, r, n, p, d, q, U, c, ghat, m, grid, G, tau, K);
vr = zeros(G, q);
for k = 1:q
  vr(:, k) = ref_var2(U(:, k), r, grid(:, k), n, G, h(k), W(:, k));
end
sigma2 = rss / (n - q*(K + p + d + L));
end
