function [res, st] = ref_TestNonParam(data, theta0, n, p, d, q, m, K, hin, R, J, J1, J2, T, cand, nK, selectK, selectH, nulltype, q1, tol, maxiter)
% Test driver: alternative fit (spline fit, bandwidths, kernel fit at the
% observations' own index values) and null fit; res = [RSS0; RSS1].
% st carries the observed fit for the bootstrap driver.
nulltype = fix(nulltype);
[y, X, Z, W, XW, theta0, theta, c, ghat, K, tau] = ref_spline_fit(data, theta0, n, p, d, q, m, K, cand, nK, selectK, tol, maxiter);
U = ref_index_matrix(Z, theta, n, p, q);
if selectH ~= 0
  [h, iout] = ref_bandwidthselect(R, J, J1, J2, T, y, Z, X, W, n, p, d, q, theta, c, ghat, m, U, hin, tau, K);
else
  h = hin(1:q);
  iout = [];
end
gtilde = ref_Est_Kernel(y, Z, X, W, U, c, n, p, d, q, h, ghat, U, n);
rss1 = 0;
rss0 = 0;
if n > 0
  rss1 = ref_rss(y, X, W, c, gtilde, n, d, q);
end
gtilde = ref_Est_Kernel_H0(gtilde, y, Z, X, W, theta, c, n, p, d, q, h, ghat, U, n, nulltype, q1, K, m, tau);
if n > 0
  rss0 = ref_rss(y, X, W, c, gtilde, n, d, q);
end
res = [rss0; rss1];
st = struct('y', y, 'X', X, 'Z', Z, 'W', W, 'XW', XW, 'theta0', theta0, 'theta', theta, ...
            'c', c, 'ghat', ghat, 'U', U, 'h', h, 'iout', iout, 'K', K, 'tau', tau, 'gtilde', gtilde, ...
            'nulltype', nulltype);
end
