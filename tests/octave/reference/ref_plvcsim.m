function [theta, c, est, cp, bs, vr, sigma2, Kused, h, iout] = ref_plvcsim(data, theta0, n, p, d, q, m, K, f, grid, G, R, J, J1, J2, T, cand, nK, selectK, selectH, tol, maxiter)
% Estimation driver: block split, spline single-index fit (given K or by
% BIC), residuals and index matrix, bandwidths (rule of thumb or search),
% kernel estimates on the grid, then cross-products, bias, variance, sigma2.
% h and iout (0-based window positions, empty for the rule of thumb) are the
% bandwidths used.
[y, X, Z, W, XW, ~, theta, c, ghat, K, tau] = ref_spline_fit(data, theta0, n, p, d, q, m, K, cand, nK, selectK, tol, maxiter);
r = y - ref_fitted(X, W, c, ghat, n, d, q);
U = ref_index_matrix(Z, theta, n, p, q);
if selectH ~= 0
  [h, iout] = ref_bandwidthselect(R, J, J1, J2, T, y, Z, X, W, r, n, p, d, q, U, c, ghat, m, grid, G, f, tau, K);
else
  h = ref_fixbandwidth(U, f, n, q);
  iout = [];
end
est = ref_Est_Kernel(y, Z, X, W, r, U, c, n, p, d, q, h, ghat, grid, G);
[cp, bs, vr, sigma2] = ref_varianceBias(y, Z, X, W, XW, r, U, c, ghat, n, p, d, q, m, grid, G, R, 2*J1 + 1, T, h, tau, K);
theta = theta(:);
Kused = K;
end
