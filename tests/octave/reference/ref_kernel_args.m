function [W, r, U, n, q, h, ghat, grid, G] = ref_kernel_args(args)
% Reads the inputs of the kernel routines (ref_Est_Kernel, ref_variance3):
% residual form  {y, Z, X, W, r, U, c, n, p, d, q, h, ghat, grid, G}, or
% self-contained {y, Z, X, W, U, c, n, p, d, q, h, ghat, grid, G}, which forms
% the residuals from y, X, W, c and ghat. grid comes back as G x q.
if numel(args) == 15
  [W, r, U, n, q, h, ghat, grid, G] = args{[4 5 6 8 11 12 13 14 15]};
else
  [y, X, W, U, c, n, d, q, h, ghat, grid, G] = args{[1 3 4 5 6 7 9 10 11 12 13 14]};
  r = y - ref_fitted(X, W, c, ghat, n, d, q);
end
grid = reshape(grid(1:G*q), G, q);
end
