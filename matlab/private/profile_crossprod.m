function C = profile_crossprod(X, Z, W, U, gamma, knots, m)
%PROFILE_CROSSPROD  Cross-product of the parametric scores projected off the spline space.
%   The fitted values depend on beta_k through X .* W_k and on theta_k
%   through Z .* (W_k .* g_k'(U_k)) (knots and spline coefficients held
%   fixed). Each of these score columns is projected off the span of all
%   weighted spline columns B_j(U_j) .* W_j, j = 1..q, and C = S'*S for the
%   projected scores S, ordered beta_1..beta_q, theta_1..theta_q: the
%   information of (beta, theta) with the splines profiled out, the
%   Gauss-Newton matrix of the full least-squares problem.
[n, d] = size(X);
p = size(Z, 2);
q = size(W, 2);
L = size(gamma, 1);
A = zeros(n, q * L);
S = zeros(n, q * (d + p));
for k = 1:q
    t = knots(:, k);
    A(:, (k - 1) * L + (1:L)) = bspline_matrix(m, t, U(:, k)) .* repmat(W(:, k), 1, L);
    gd = (bspline_derivative(m, t, U(:, k)) * gamma(:, k)) .* W(:, k);
    S(:, (k - 1) * d + (1:d)) = X .* repmat(W(:, k), 1, d);
    S(:, d * q + (k - 1) * p + (1:p)) = Z .* repmat(gd, 1, p);
end
[Qa, ~] = qr(A, 0);
S = S - Qa * (Qa' * S);
C = S' * S;
end
