function D = bspline_derivative(m, t, x)
%BSPLINE_DERIVATIVE  First derivative of the B-spline basis of order m.
%   B'(i,m) = (m - 1) * [B(i,m-1)/(t_{i+m-1} - t_i) - B(i+1,m-1)/(t_{i+m} - t_{i+1})],
%   a term with a zero denominator left out; D is numel(x) x (numel(t) - m).
t = t(:)';
nt = numel(t);
L = nt - m;
Bm = bspline_matrix(m - 1, t, x);     % nt - m + 1 functions of order m - 1
D = zeros(numel(x), L);
for i = 1:L
    d1 = t(i + m - 1) - t(i);
    d2 = t(i + m) - t(i + 1);
    if d1 ~= 0
        D(:, i) = D(:, i) + (m - 1) / d1 * Bm(:, i);
    end
    if d2 ~= 0
        D(:, i) = D(:, i) - (m - 1) / d2 * Bm(:, i + 1);
    end
end
end
