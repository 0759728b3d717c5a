function [res, boot, st] = ref_zelmor(data, theta0, cand, dims, m, K, h, R, settings, selectK, selectH, nulltype, B, tol, maxiter, scheme, draws)
% The test entry: reads the inputs like the plug-in (counts truncated toward
% zero, optional inputs with their defaults) and runs the test driver, or
% the bootstrap driver when B is not 0. st (third output) holds the observed
% fit: directions, coefficients, K, bandwidths h and window positions iout.
if nargin < 10, selectK = 0; end
if nargin < 11, selectH = 0; end
if nargin < 12, nulltype = 0; end
if nargin < 13, B = 0; end
if nargin < 14, tol = 1e-6; end
if nargin < 15, maxiter = 50; end
if nargin < 16, scheme = 0; end
n = size(data, 1);
drawsOK = 0;
if nargin >= 17 && numel(draws) >= n
  drawsOK = 1;
else
  draws = [];
end
cnd = fix(cand(:));
nK = numel(cnd);
p = fix(dims(1)); d = fix(dims(4)); q = fix(dims(5)); q1 = fix(dims(6));
m = fix(m(1)); K = fix(K(1)); maxiter = fix(maxiter(1));
J = fix(settings(1)); J1 = fix(settings(2)); J2 = fix(settings(3)); T = fix(settings(4));
if B(1) ~= 0
  [res, boot, st] = ref_TestNonParamBootstrap(data, theta0, n, p, d, q, m, K, h, R, J, J1, J2, T, cnd, nK, ...
      selectK(1), selectH(1), nulltype(1), q1, fix(B(1)), drawsOK, draws, scheme(1), tol(1), maxiter);
else
  [res, st] = ref_TestNonParam(data, theta0, n, p, d, q, m, K, h, R, J, J1, J2, T, cnd, nK, ...
      selectK(1), selectH(1), nulltype(1), q1, tol(1), maxiter);
  boot = [];
end
end
