function [y, X, Z, W, XW] = ref_block_split(data, n, p, d, q)
% Model blocks from the data matrix [y X Z W] and the interaction block
% XW(:, k*d + j) = X_j .* W_k.
data = reshape(data(1:numel(data)), n, []);
y = data(:, 1);
X = data(:, 2:1+d);
Z = data(:, 2+d:1+d+p);
W = data(:, 2+d+p:1+d+p+q);
XW = zeros(n, d * q);
for k = 0:q-1
  for j = 0:d-1
    XW(:, k*d + j + 1) = X(:, j + 1) .* W(:, k + 1);
  end
end
end
