function yhat = ref_fitted(X, W, c, g, n, d, q)
% Fitted values: running total over links of (X_i' beta_k + g_ik) * W_ik.
yhat = zeros(n, 1);
for k = 0:q-1
  lin = zeros(n, 1);
  for j = 0:d-1
    lin = lin + X(:, j + 1) .* c(k*d + j + 1);
  end
  yhat = yhat + (lin + g(:, k + 1)) .* W(:, k + 1);
end
end
