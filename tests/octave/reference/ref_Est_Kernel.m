function out = ref_Est_Kernel(varargin)
% Kernel estimates of every link on a G x q grid.
% Residual form:       ref_Est_Kernel(y, Z, X, W, r, U, c, n, p, d, q, h, ghat, grid, G)
% Self-contained form: ref_Est_Kernel(y, Z, X, W, U, c, n, p, d, q, h, ghat, grid, G)
% (the second forms the residuals from y, X, W, c and ghat itself).
if nargin == 15
  [W, r, U, n, q, h, ghat, grid, G] = varargin{[4 5 6 8 11 12 13 14 15]};
else
  [y, X, W, U, c, n, d, q, h, ghat, grid, G] = varargin{[1 3 4 5 6 7 9 10 11 12 13 14]};
  r = y - ref_fitted(X, W, c, ghat, n, d, q);
end
grid = reshape(grid(1:G*q), G, q);
out = zeros(G, q);
for k = 1:q
  yt = W(:, k) .* ghat(:, k) + r;
  out(:, k) = ref_EstKernel_inner2(U(:, k), yt, grid(:, k), n, G, h(k), W(:, k));
end
end
