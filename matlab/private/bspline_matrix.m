function B = bspline_matrix(m, t, x)
%BSPLINE_MATRIX  B-spline basis of order m on knots t at the points x.
%   B is numel(x) x (numel(t) - m); column i + 1 holds basis function i.
%   Cox-de Boor recursion, order by order: B(i,k) = (x - t_i) B(i,k-1) /
%   (t_{i+k-1} - t_i) + (t_{i+k} - x) B(i+1,k-1) / (t_{i+k} - t_{i+1}), a
%   term with a zero denominator left out, products formed before the
%   division. Order 1 uses half-open spans [t_i, t_{i+1}), except a span
%   that ends at the last knot, which is open to the right.
x = x(:);
t = t(:)';
nt = numel(t);
last = t(nt);
% Order 1: nt - 1 functions.
P = zeros(numel(x), nt - 1);
for i = 1:nt - 1
    if last > t(i + 1)
        P(:, i) = double(t(i) <= x & x < t(i + 1));
    else
        P(:, i) = double(t(i) <= x);
    end
end
for k = 2:m
    Q = zeros(numel(x), nt - k);
    for i = 1:nt - k
        acc = zeros(numel(x), 1);
        d1 = t(i + k - 1) - t(i);
        if d1 ~= 0
            acc = acc + ((x - t(i)) .* P(:, i)) / d1;
        end
        d2 = t(i + k) - t(i + 1);
        if d2 ~= 0
            acc = acc + ((t(i + k) - x) .* P(:, i + 1)) / d2;
        end
        Q(:, i) = acc;
    end
    P = Q;
end
B = P;
end
