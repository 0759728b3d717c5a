function [theta, c, est, cp, bs, vr, Kused, sigma2, h, iout] = ref_kavrel(data, theta0, grid, Klist, dims, f, R, settings, tol, maxiter, selectK, selectH)
% The estimation entry: reads the inputs like the plug-in (counts truncated
% toward zero, optional inputs with their defaults) and runs the driver.
% Outputs 1-8 are the plug-in's; h and iout are the bandwidths used.
if nargin < 9, tol = 1e-6; end
if nargin < 10, maxiter = 50; end
if nargin < 11, selectK = 0; end
if nargin < 12, selectH = 0; end
n = size(data, 1);
G = size(grid, 1);
cand = fix(Klist(:));
nK = numel(cand);
p = fix(dims(1)); d = fix(dims(2)); m = fix(dims(3)); K = fix(dims(4)); q = fix(dims(5));
J = fix(settings(1)); J1 = fix(settings(2)); J2 = fix(settings(3)); T = fix(settings(4));
[theta, c, est, cp, bs, vr, sigma2, Kused, h, iout] = ref_plvcsim(data, theta0, n, p, d, q, m, K, f, grid, G, R, ...
    J, J1, J2, T, cand, nK, selectK(1), selectH(1), tol(1), fix(maxiter(1)));
end
