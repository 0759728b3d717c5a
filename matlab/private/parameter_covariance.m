function [cov, se_beta, se_theta] = parameter_covariance(C, sigma2, theta, d, q, meat)
%PARAMETER_COVARIANCE  Covariance of [beta(:); theta(:)] from the scores.
%   C is a cross-product matrix S'*S of the parametric scores (rows and
%   columns beta_1..beta_q, then theta_1..theta_q): the plug-in's output 4
%   or S'*S of the plug-in's profile scores. Both are sums over the n
%   observations, not means, so sigma2 * inv(C) is already the covariance
%   of the estimates (no further division by n); sigma2 is the plug-in's
%   RSS / (n - q*(p + d + m + 2K)). The directions have unit
%   length, so only p - 1 entries of each theta_k are free: with
%   theta_k = (sqrt(1 - |phi_k|^2), phi_k) and T the Jacobian of
%   (beta, phi) -> (beta, theta) (the identity for beta; for theta_k the
%   rows [-phi_k'/theta_k1; I]), the covariance is
%       cov = sigma2 * T * inv(T'*C*T) * T',
%   which has rank q*(d + p - 1) and leaves no variance along the
%   directions themselves. With a sixth input MEAT (the heteroscedasticity-
%   consistent S'*diag(e.^2)*S, scaled by n/(n - df)) the sandwich
%       cov = T * inv(T'*C*T) * (T'*MEAT*T) * inv(T'*C*T) * T'
%   replaces sigma2 * T * inv(T'*C*T) * T' (sigma2 is then not used).
%   A linear coefficient whose score lies in the spline space (its diagonal
%   entry of C is NaN: the plug-in found it not identified) is left out of
%   the inverse; its rows and columns of cov and its standard error are NaN.
p = size(theta, 1);
unidentified = isnan(diag(C));
unidentified(d * q + 1:end) = false;
C(unidentified, :) = 0;
C(:, unidentified) = 0;
if nargin > 5
    meat(unidentified, :) = 0;
    meat(:, unidentified) = 0;
end
free = d * q + (p - 1) * q;
T = zeros(q * (d + p), free);
T(1:d * q, 1:d * q) = eye(d * q);
for k = 1:q
    rows = d * q + (k - 1) * p + (1:p);
    cols = d * q + (k - 1) * (p - 1) + (1:p - 1);
    phi = theta(2:p, k);
    T(rows, cols) = [-phi' / theta(1, k); eye(p - 1)];
end
T(:, [unidentified(1:d * q); false(free - d * q, 1)]) = [];
free = size(T, 2);
M = T' * C * T;
M = (M + M') / 2;
if free == 0
    Minv = zeros(0, 0);
elseif rcond(equilibrated(M)) < 1e-14
    warning('kavrel:fit:singularScores', ...
            'The cross-product matrix of the scores is near singular; the standard errors are unreliable.');
    Minv = pinv(M);
else
    Minv = inv(M);
end
if nargin > 5
    cov = T * Minv * (T' * meat * T) * Minv * T';
else
    cov = sigma2 * (T * Minv * T');
end
cov = (cov + cov') / 2;
cov(unidentified, :) = NaN;
cov(:, unidentified) = NaN;
se = sqrt(max(diag(cov), 0));
se(unidentified) = NaN;
se_beta = reshape(se(1:d * q), d, q);
se_theta = reshape(se(d * q + 1:end), p, q);
end

function Ms = equilibrated(M)
% D*M*D with D = diag(1 ./ sqrt(diag(M))): the singularity test then does not
% depend on the units of y and W, which scale the blocks of M differently.
dg = diag(M);
dg(~(dg > 0)) = 1;
D = diag(1 ./ sqrt(dg));
Ms = D * M * D;
end
