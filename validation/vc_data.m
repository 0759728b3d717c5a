function [y, X, Z, W, truth] = vc_data(n, seed, design, c)
%VC_DATA  Simulated data for the validation studies.
%   [y, X, Z, W, truth] = vc_data(n, seed, design, c), design one of
%     'single'   q = 1, W = 1, p = 3, d = 2: g(u) = sin(pi u);
%     'varying'  q = 2, W = [1, w], p = 3, d = 2: g_1 = sin(pi u),
%                g_2 = u + u^2;
%     'linear'   q = 2, W = [1, w], p = 2, d = 1: g_1 = sin(pi u),
%                g_2 = u + c u^2 (linear for c = 0);
%     'zero'     as 'linear' with g_2 = c u (zero for c = 0);
%     'wide'     q = 3, W = [1, w_1, w_2], p = 5, d = 2: g_1 = sin(pi u),
%                g_2 = u + u^2, g_3 = 2 exp(-2 u^2) (symmetric in u).
%   Z is uniform on [-1, 1], X and w standard normal (Box-Muller), the
%   noise normal with standard deviation truth.sigma = 0.25. Uniforms from
%   the generator s <- 48271 s mod (2^31 - 1), exact in double precision.
if nargin < 4
    c = 0;
end
state = mod(seed * 7919 + 1, 2147483646) + 1;
switch design
    case 'single'
        theta = [2; 1; 2] / 3;
        beta = [1; -0.5];
        link = {@(u) sin(pi * u)};
    case 'varying'
        theta = [2 1; 1 -2; 2 2] / 3;
        beta = [1.0 0.5; -0.5 0.5];
        link = {@(u) sin(pi * u), @(u) u + u .^ 2};
    case 'linear'
        theta = [1 3; 1 4] ./ [sqrt(2) 5; sqrt(2) 5];
        beta = [1 0.5];
        link = {@(u) sin(pi * u), @(u) u + c * u .^ 2};
    case 'zero'
        theta = [1 3; 1 4] ./ [sqrt(2) 5; sqrt(2) 5];
        beta = [1 0.5];
        link = {@(u) sin(pi * u), @(u) c * u};
    case 'wide'
        theta = [3 1 1 1 0; 1 -2 0 1 1; 1 1 -1 2 1]';
        theta = theta ./ repmat(sqrt(sum(theta .^ 2, 1)), 5, 1);
        beta = [1.0 0.5 -0.5; -0.5 0.5 0.25];
        link = {@(u) sin(pi * u), @(u) u + u .^ 2, @(u) 2 * exp(-2 * u .^ 2)};
end
[p, q] = size(theta);
d = size(beta, 1);
sigma = 0.25;
[u, state] = draw_uniforms(n * p, state);
Z = reshape(2 * u - 1, n, p);
cols = max(d + 2, d + q);   % X, the varying coefficients w, the noise
[e, state] = draw_normals(n * cols, state);
e = reshape(e, n, cols);
X = e(:, 1:d);
W = [ones(n, 1), e(:, d + (1:q - 1))];
y = sigma * e(:, cols);
for k = 1:q
    y = y + W(:, k) .* (X * beta(:, k) + link{k}(Z * theta(:, k)));
end
truth = struct('theta', theta, 'beta', beta, 'sigma', sigma);
truth.link = link;
end
