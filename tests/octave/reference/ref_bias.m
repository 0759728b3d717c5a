function b = ref_bias(est, hs, S, h0, T)
% Empirical bias: least squares of est on [1, h^2, .., h^(T+1)] over the
% window, then the non-constant part of the polynomial at h0.
b = 0;
if T <= 0
  return;
end
e = zeros(T, 1);
for i = 0:T-1
  e(i + 1) = i + 2;
end
V = zeros(S, T + 1);
for i = 1:S
  V(i, 1) = 1.0;
  for j = 1:T
    V(i, j + 1) = power(hs(i), e(j));
  end
end
cf = ref_OLS(V, est, S, T + 1);
for i = 1:T
  b = b + power(h0, e(i)) * cf(i + 1);
end
end
