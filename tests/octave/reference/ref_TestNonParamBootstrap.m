function [res, boot, st] = ref_TestNonParamBootstrap(data, theta0, n, p, d, q, m, K, hin, R, J, J1, J2, T, cand, nK, selectK, selectH, nulltype, q1, B, drawsOK, draws, scheme, tol, maxiter)
% Bootstrap driver: the observed sums as the test driver forms them, then B
% responses from the null fit (residual resampling, Mammen two-point or
% normal multipliers, or supplied draws; generator seeded with b + RSS0),
% each refitted with K, tau and h fixed. boot(:, 1) RSS0, boot(:, 2) RSS1.
% st is the observed fit, as returned by ref_TestNonParam.
[res1, st] = ref_TestNonParam(data, theta0, n, p, d, q, m, K, hin, R, J, J1, J2, T, cand, nK, ...
                              selectK, selectH, nulltype, q1, tol, maxiter);
y = st.y; X = st.X; Z = st.Z; W = st.W; XW = st.XW;
c = st.c; K = st.K; tau = st.tau; h = st.h; nulltype = st.nulltype;
boot = zeros(B, 2);
if n <= 0
  res = [0; 0];
  return;
end
yhat0 = ref_fitted(X, W, c, st.gtilde, n, d, q);
r0 = y - yhat0;
rss0 = 0;
for i = 1:n
  rss0 = rss0 + r0(i) * r0(i);
end
res = [rss0; res1(2)];
s = 0;
for i = 1:n
  s = s + r0(i);
end
mn = s / n;
r0 = r0 - mn;
for b = 0:B-1
  if drawsOK
    xi = draws(b*n + 1 : b*n + n);
    xi = xi(:);
    if scheme == 0
      ys = yhat0 + r0(fix(xi) + 1);
    else
      ys = xi .* r0 + yhat0;
    end
  else
    state = b + rss0;
    if scheme == 0
      xi = ref_rand(n, state);
      ys = yhat0 + r0(fix(n * xi) + 1);
    elseif scheme == 2
      u = ref_rand(n, state);
      xi = zeros(n, 1);
      for i = 1:n
        if u(i) < 0.7236067977499789
          xi(i) = -0.6180339887498949;
        else
          xi(i) = 1.618033988749895;
        end
      end
      ys = xi .* r0 + yhat0;
    else
      xi = ref_randn(n, 0.0, 1.0, state);
      ys = xi .* r0 + yhat0;
    end
  end
  [theta, c, ghat] = ref_Est_Newton(c, ys, Z, X, W, XW, st.theta0, tau, n, p, d, q, K, m, tol, maxiter);
  U = ref_index_matrix(Z, theta, n, p, q);
  gt = ref_Est_Kernel(ys, Z, X, W, U, c, n, p, d, q, h, ghat, U, n);
  boot(b + 1, 2) = ref_rss(ys, X, W, c, gt, n, d, q);
  gt = ref_Est_Kernel_H0(gt, ys, Z, X, W, theta, c, n, p, d, q, h, ghat, U, n, nulltype, q1, K, m, tau);
  boot(b + 1, 1) = ref_rss(ys, X, W, c, gt, n, d, q);
end
end
