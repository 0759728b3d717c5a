function [ghat, knots] = spline_values(U, gamma, K, m)
%SPLINE_VALUES  Spline link values at the observations' own index values.
%   ghat(:, k) = B_k(U(:, k)) * gamma(:, k), the basis B_k built on the knot
%   vector of link k (knots(:, k)), the sum over basis functions in
%   increasing order.
[n, q] = size(U);
L = K + m;
ghat = zeros(n, q);
knots = zeros(K + 2 * m, q);
for k = 1:q
    t = knot_vector(U(:, k), K, m);
    knots(:, k) = t(:);
    B = bspline_matrix(m, t, U(:, k));
    acc = zeros(n, 1);
    for l = 1:L
        acc = acc + B(:, l) * gamma(l, k);
    end
    ghat(:, k) = acc;
end
end
