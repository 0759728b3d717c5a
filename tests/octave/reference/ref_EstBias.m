function bs = ref_EstBias(hwin, Sb, T, hc, y, Z, X, W, r, n, p, d, q, U, c, ghat, m, grid, G, tau, K)
% Empirical bias of the kernel estimates (residual form) at the bandwidths
% hc, from the window bandwidths hwin read as Sb x q values.
hwin = reshape(hwin(1:Sb*q), Sb, q);
E = zeros(G, Sb, q);
for i = 1:Sb
  est = ref_Est_Kernel(y, Z, X, W, r, U, c, n, p, d, q, hwin(i, :), ghat, grid, G);
  for k = 1:q
    E(:, i, k) = est(:, k);
  end
end
bs = zeros(G, q);
for k = 1:q
  for j = 1:G
    bs(j, k) = ref_bias(E(j, :, k), hwin(:, k), Sb, hc(k), T);
  end
end
end
