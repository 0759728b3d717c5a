function out = ref_EstKernel_inner2(x, y, u, n, ne, h, v)
% Local-linear intercept at the ne points u (Epanechnikov kernel, open
% window |delta| < h), the local line multiplied by v. The sums over the
% observations run j = 0..n-1; the evaluation points are handled side by side.
u = u(:);
S0 = zeros(ne, 1); S1 = S0; S2 = S0; T0 = S0; T1 = S0;
for j = 1:n
  delta = x(j) - u;
  rho = delta .* delta ./ h ./ h;
  kappa = (1 - rho) .* 0.75 .* double(rho < 1) ./ h;
  vv = v(j) * v(j);
  S0 = S0 + kappa .* vv;
  S1 = S1 + (kappa .* delta) .* vv;
  S2 = S2 + (kappa .* (delta .* delta)) .* vv;
  T0 = T0 + (kappa .* y(j)) .* v(j);
  T1 = T1 + ((kappa .* delta) .* y(j)) .* v(j);
end
Delta = S0 .* S2 - S1 .* S1;
out = (S2 .* T0 - S1 .* T1) ./ Delta;
out(1.0 / n > abs(Delta)) = 0;
end
