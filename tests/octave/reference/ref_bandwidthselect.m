function [hout, iout] = ref_bandwidthselect(varargin)
% Windowed mean-squared-error search over the grid R of multipliers of the
% rule-of-thumb scale s_k = ref_index_spread(U_k, n) * (1.06 * f_k); iout is
% 0-based.
% Residual form (scored at the caller's grid):
%   ref_bandwidthselect(R, J, J1, J2, T, y, Z, X, W, r, n, p, d, q, U, c, ...
%                       ghat, m, grid, G, f, tau, K)
% Self-contained form (scored at 100 quantiles of each index):
%   ref_bandwidthselect(R, J, J1, J2, T, y, Z, X, W, n, p, d, q, theta, c, ...
%                       ghat, m, U, f, tau, K)
resid = (nargin == 23);
if resid
  [R, J, J1, J2, T, y, Z, X, W, r, n, p, d, q, U, c, ghat, m, grid, G, f, tau, K] = varargin{:};
else
  [R, J, J1, J2, T, y, Z, X, W, n, p, d, q, theta, c, ghat, m, U, f, tau, K] = varargin{:}; %#ok<ASGLU>
  lev = zeros(100, 1);
  for i = 0:99
    lev(i + 1) = (i + 100) / 300;
  end
  G = 100;
  grid = zeros(100, q);
end
S = J1 + J2 + 1;
nw = J - S;
hout = zeros(1, q);
iout = zeros(1, q);
if q <= 0
  return;
end
Rm = reshape(R(1:J*q), J, q);
H = zeros(J, q);
for k = 1:q
  uk = U(:, k);
  s = ref_index_spread(uk, n) * (1.06 * f(k));
  H(:, k) = Rm(:, k) .* s;
  if ~resid
    grid(:, k) = ref_SampleQuantile(uk, n, lev, 100);
  end
end
Hc = H(J1+1:J1+nw, :);
crit = zeros(nw, q);
for i = 0:nw-1
  hwin = H(i+1:i+S, :);
  hc = Hc(i + 1, :);
  if resid
    cr = ref_MSE(hwin, S, T, hc, y, Z, X, W, r, n, p, d, q, U, c, ghat, m, grid, G, tau, K);
  else
    cr = ref_MSE(hwin, S, T, hc, y, Z, X, W, n, p, d, q, U, c, ghat, m, grid, G, tau, K);
  end
  crit(i + 1, :) = cr;
end
for k = 1:q
  best = 0;
  for i = 1:nw-1
    if crit(i + 1, k) < crit(best + 1, k)
      best = i;
    end
  end
  hout(k) = Hc(best + 1, k);
  iout(k) = best;
end
end
