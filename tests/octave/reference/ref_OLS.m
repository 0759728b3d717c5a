function beta = ref_OLS(X, y, nrow, ncol)
% Least-squares coefficients as R^-1 (Q' y). When the triangular inverse
% refuses, the coefficients are NaN here and the refusal is counted.
[Q, R] = ref_QRDecompN(X, nrow, ncol);
[Rinv, status] = ref_UpTriangularInv(zeros(ncol, ncol), ncol, R);
if status == 0
  ref_ols_refusals('add');
  beta = NaN(ncol, 1);
  return;
end
t = zeros(ncol, 1);
for k = 1:nrow
  t = t + Q(k, :)' .* y(k);
end
beta = zeros(ncol, 1);
for i = 1:ncol
  s = 0;
  for j = i:ncol
    s = s + Rinv(i, j) * t(j);
  end
  beta(i) = s;
end
end
