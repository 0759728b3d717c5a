function [crit, est, vr] = ref_MSE(varargin)
% Estimated mean squared error of every link's kernel estimates over the
% evaluation points: squared empirical bias (window hwin, centre hc) plus
% |variance| at the centre bandwidths, summed over the points.
% Residual form:
%   ref_MSE(hwin, S, T, hc, y, Z, X, W, r, n, p, d, q, U, c, ghat, m, grid, ...
%           G, tau, K)
% Self-contained form (no r):
%   ref_MSE(hwin, S, T, hc, y, Z, X, W, n, p, d, q, U, c, ghat, m, grid, G, ...
%           tau, K)
% kargs: the leading inputs of ref_Est_Kernel and ref_variance3, same form.
resid = (nargin == 21);
if resid
  [hwin, S, T, hc, y, Z, X, W, r, n, p, d, q, U, c, ghat, m, grid, G] = varargin{1:19};
  kargs = {y, Z, X, W, r, U, c, n, p, d, q};
else
  [hwin, S, T, hc, y, Z, X, W, n, p, d, q, U, c, ghat, m, grid, G] = varargin{1:18};
  kargs = {y, Z, X, W, U, c, n, p, d, q};
end
hwin = reshape(hwin(1:S*q), S, q);
E = zeros(G, S, q);
est = zeros(G, q);
for i = 1:S
  hv = hwin(i, :);
  est = ref_Est_Kernel(kargs{:}, hv, ghat, grid, G);
  for k = 1:q
    E(:, i, k) = est(:, k);
  end
end
crit = zeros(1, q);
if q <= 0
  vr = ref_variance3(kargs{:}, hc, ghat, grid, G);
  return;
end
Bjk = zeros(G, q);
for k = 1:q
  for j = 1:G
    Bjk(j, k) = ref_bias(E(j, :, k), hwin(:, k), S, hc(k), T);
  end
end
vr = ref_variance3(kargs{:}, hc, ghat, grid, G);
for k = 1:q
  for j = 1:G
    crit(k) = (Bjk(j, k) * Bjk(j, k) + abs(vr(j, k))) + crit(k);
  end
end
end
