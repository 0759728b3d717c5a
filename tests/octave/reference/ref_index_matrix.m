function U = ref_index_matrix(Z, theta, n, p, q)
% U(:, k) = sum over l of Z(:, l) * theta(l, k), l increasing from 0.
U = zeros(n, q);
for k = 1:q
  acc = zeros(n, 1);
  for l = 1:p
    acc = acc + Z(:, l) .* theta(l, k);
  end
  U(:, k) = acc;
end
end
