function out = ref_Est_Kernel(varargin)
% Kernel estimates of every link on a G x q grid.
% Residual form:       ref_Est_Kernel(y, Z, X, W, r, U, c, n, p, d, q, h, ...
%                                     ghat, grid, G)
% Self-contained form: ref_Est_Kernel(y, Z, X, W, U, c, n, p, d, q, h, ghat, ...
%                                     grid, G)
% (the second forms the residuals from y, X, W, c and ghat itself).
[W, r, U, n, q, h, ghat, grid, G] = ref_kernel_args(varargin);
out = zeros(G, q);
for k = 1:q
  yt = W(:, k) .* ghat(:, k) + r;
  out(:, k) = ref_EstKernel_inner2(U(:, k), yt, grid(:, k), n, G, h(k), W(:, k));
end
end
