function est = local_linear(x, ytilde, v, points, h)
%LOCAL_LINEAR  Local-linear estimate of one link at the given points.
%   Epanechnikov weights 0.75 (1 - (delta/h)^2)/h on |delta| < h with
%   delta = x - point; the weighted least-squares line v .* (a + b*delta)
%   fitted to ytilde; the estimate is the intercept a, or 0 where the local
%   determinant is below 1/n in magnitude.
n = numel(x);
est = zeros(numel(points), 1);
v2 = v .* v;
for i = 1:numel(points)
    delta = x - points(i);
    rho = delta .* delta / h / h;
    kappa = (1 - rho) * 0.75 .* double(rho < 1) / h;
    s0 = sum(kappa .* v2);
    s1 = sum(kappa .* delta .* v2);
    s2 = sum(kappa .* delta .* delta .* v2);
    t0 = sum(kappa .* ytilde .* v);
    t1 = sum(kappa .* delta .* ytilde .* v);
    det = s0 * s2 - s1 * s1;
    if ~(1 / n > abs(det))
        est(i) = (s2 * t0 - s1 * t1) / det;
    end
end
end
