function U = index_values(Z, theta)
%INDEX_VALUES  Index matrix U = Z*theta, column k the index of link k.
%   The sum over the index covariates runs in increasing column order from
%   0, one product and one addition at a time, so U matches the plug-ins'
%   index values to the bit (a BLAS product may reorder or fuse the sums).
[n, p] = size(Z);
q = size(theta, 2);
U = zeros(n, q);
for k = 1:q
    acc = zeros(n, 1);
    for l = 1:p
        acc = acc + Z(:, l) * theta(l, k);
    end
    U(:, k) = acc;
end
end
