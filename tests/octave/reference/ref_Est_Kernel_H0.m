function gtilde = ref_Est_Kernel_H0(gtilde, y, Z, X, W, theta, c, n, p, d, q, h, ghat, U, G, nulltype, q1, K, m, tau)
% Null-model fit with beta, directions, knots and bandwidths held fixed: one
% least-squares regression of the partial residual on the tested links'
% W (and W.*U) columns and the free links' spline blocks, then the free links
% smoothed from their own partial responses; tested links zero, constant or
% linear in the index.
if nulltype ~= 0 && nulltype ~= 1 && nulltype ~= 2
  return;
end
L = K + m;
q0 = q - q1;
ylin = zeros(n, 1);
for k = 0:q-1
  lin = zeros(n, 1);
  for j = 0:d-1
    lin = lin + X(:, j + 1) .* c(k*d + j + 1);
  end
  ylin = ylin + W(:, k + 1) .* lin;
end
e = y - ylin;
if nulltype == 0
  P1 = 0;
elseif nulltype == 1
  P1 = q1;
else
  P1 = 2 * q1;
end
P = P1 + L * q0;
D0 = zeros(n, P);
for j = 0:q1-1
  if nulltype == 1
    D0(:, j + 1) = W(:, q0 + j + 1);
  elseif nulltype == 2
    D0(:, 2*j + 1) = W(:, q0 + j + 1);
    D0(:, 2*j + 2) = U(:, q0 + j + 1) .* W(:, q0 + j + 1);
  end
end
for k = 0:q0-1
  u = U(:, k + 1);
  tv = ref_knot_vector(u, n, tau, K, m);
  B = ref_BsplineMatrix(m, tv, K + 2*m, u, n);
  for l = 0:L-1
    D0(:, P1 + k*L + l + 1) = B(:, l + 1) .* W(:, k + 1);
  end
end
if P > 0
  c0 = ref_OLS(D0, e, n, P);
else
  c0 = zeros(0, 1);
end
e0 = e - ref_design_times(D0, c0, n, P);
for k = 0:q0-1
  s = zeros(n, 1);
  for l = P1 + k*L : P1 + k*L + L - 1
    s = s + D0(:, l + 1) .* c0(l + 1);
  end
  yt = s + e0;
  gtilde(:, k + 1) = ref_EstKernel_inner2(U(:, k + 1), yt, U(:, k + 1), n, G, h(k + 1), W(:, k + 1));
end
for j = 0:q1-1
  k = q0 + j;
  if nulltype == 0
    gtilde(:, k + 1) = 0.0;
  elseif nulltype == 1
    gtilde(:, k + 1) = c0(j + 1);
  else
    gtilde(:, k + 1) = c0(2*j + 2) .* U(:, k + 1) + c0(2*j + 1);
  end
end
end
