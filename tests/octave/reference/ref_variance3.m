function out = ref_variance3(varargin)
% Pointwise variances of every link's kernel estimate on a G x q grid.
% Residual form:       ref_variance3(y, Z, X, W, r, U, c, n, p, d, q, h, ...
%                                    ghat, grid, G)
% Self-contained form: ref_variance3(y, Z, X, W, U, c, n, p, d, q, h, ghat, ...
%                                    grid, G)
[W, r, U, n, q, h, ~, grid, G] = ref_kernel_args(varargin);
out = zeros(G, q);
for k = 1:q
  out(:, k) = ref_var2(U(:, k), r, grid(:, k), n, G, h(k), W(:, k));
end
end
