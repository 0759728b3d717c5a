function [y, X, Z, W, XW, theta0, theta, c, ghat, K, tau] = ref_spline_fit(data, theta0, n, p, d, q, m, K, cand, nK, selectK, tol, maxiter)
% First steps of both drivers: block split of data, theta0 read as p x q and
% brought to unit form (ref_unit_start), and the spline single-index fit
% (Est_BIC over the candidates when selectK is on, Est_Newton with K
% otherwise). K is the knot count used, tau its levels.
Kmax = cand(nK);
c = zeros(q * (d + m + Kmax), 1);
[y, X, Z, W, XW] = ref_block_split(data, n, p, d, q);
theta0 = reshape(theta0(1:p*q), p, q);
if p > 0
  theta0 = ref_unit_start(theta0, p, q);
end
if selectK ~= 0
  [theta, c, ghat, best] = ref_Est_BIC(c, y, Z, X, W, XW, theta0, n, p, d, q, m, cand, nK, tol, maxiter);
  K = cand(best + 1);
  tau = ref_knot_levels(K);
else
  tau = ref_knot_levels(K);
  [theta, c, ghat] = ref_Est_Newton(c, y, Z, X, W, XW, theta0, tau, n, p, d, q, K, m, tol, maxiter);
end
end
