function out = ref_variance3(varargin)
% Pointwise variances of every link's kernel estimate on a G x q grid.
% Residual form:       ref_variance3(y, Z, X, W, r, U, c, n, p, d, q, h, ghat, grid, G)
% Self-contained form: ref_variance3(y, Z, X, W, U, c, n, p, d, q, h, ghat, grid, G)
if nargin == 15
  [W, r, U, n, q, h, grid, G] = varargin{[4 5 6 8 11 12 14 15]};
else
  [y, X, W, U, c, n, d, q, h, ghat, grid, G] = varargin{[1 3 4 5 6 7 9 10 11 12 13 14]};
  r = y - ref_fitted(X, W, c, ghat, n, d, q);
end
grid = reshape(grid(1:G*q), G, q);
out = zeros(G, q);
for k = 1:q
  out(:, k) = ref_var2(U(:, k), r, grid(:, k), n, G, h(k), W(:, k));
end
end
