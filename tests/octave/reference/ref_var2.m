function out = ref_var2(x, e, u, n, ne, h, v)
% Sandwich variance of the local-linear intercept at the ne points u:
% sum of l_j^2 e_j^2, zero where the local determinant is exactly 0.
u = u(:);
if n <= 0
  out = zeros(ne, 1);
  return;
end
S0 = zeros(ne, 1); S1 = S0; S2 = S0;
kap = zeros(ne, n);
for j = 1:n
  delta = x(j) - u;
  rho = delta .* delta ./ h ./ h;
  kappa = (1 - rho) .* 0.75 .* double(rho < 1) ./ h;
  kap(:, j) = kappa;
  vv = v(j) * v(j);
  S1 = S1 + (delta .* kappa) .* vv;
  S2 = S2 + ((delta .* delta) .* kappa) .* vv;
  S0 = S0 + kappa .* vv;
end
V = zeros(ne, 1);
for j = 1:n
  a = (((S2 - (x(j) - u) .* S1) .* e(j)) .* kap(:, j)) .* v(j);
  V = V + a .* a;
end
Delta = S2 .* S0 - S1 .* S1;
out = V ./ (Delta .* Delta);
out(Delta == 0) = 0;
end
