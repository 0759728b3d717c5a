function [y, X, Z, W, truth] = wrap_testdata(n, seed, shape)
%WRAP_TESTDATA  Deterministic data from a known model for the wrapper tests.
%   [y, X, Z, W, truth] = wrap_testdata(n, seed, shape) with shape
%     'two'  p = 3, d = 2, q = 2, W = [1, w]: g_1 = sin(pi u), g_2 = u + u^2
%     'one'  p = 2, d = 1, q = 1, W = 1:      g_1 = sin(pi u)
%     'flat' p = 1, d = 2, q = 1, W = 1:      g_1 = u^2 (the direction is fixed)
%   Z is uniform on [-1, 1], X and w are approximately standard normal and
%   the noise has standard deviation truth.sigma. The numbers come from the
%   Park-Miller generator s <- 16807 s mod (2^31 - 1), whose products are
%   exact in double precision; a normal number is the sum of 12 uniforms
%   minus 6. No library function enters, so every host makes the same bits.
if nargin < 3
    shape = 'two';
end
state = mod(seed, 2147483646) + 1;
switch shape
    case 'two'
        p = 3; d = 2; q = 2;
        theta = [2 1; 1 -2; 2 2] / 3;
        beta = [1.0 0.5; -0.5 0.5];
        link = {@(u) sin(pi * u), @(u) u + u .^ 2};
    case 'one'
        p = 2; d = 1; q = 1;
        theta = [3; 4] / 5;
        beta = 0.8;
        link = {@(u) sin(pi * u)};
    case 'flat'
        p = 1; d = 2; q = 1;
        theta = 1;
        beta = [0.5; -1];
        link = {@(u) u .^ 2};
end
sigma = 0.2;
[u, state] = uniforms(n * p, state);
Z = reshape(2 * u - 1, n, p);
[e, state] = normals(n * (d + 2), state);
e = reshape(e, n, d + 2);
X = e(:, 1:d);
if q == 2
    W = [ones(n, 1), 1 + 0.5 * e(:, d + 1)];
else
    W = ones(n, 1);
end
y = sigma * e(:, d + 2);
for k = 1:q
    y = y + W(:, k) .* (X * beta(:, k) + link{k}(Z * theta(:, k)));
end
truth = struct('theta', theta, 'beta', beta, 'sigma', sigma);
truth.link = link;
end

function [u, state] = uniforms(count, state)
u = zeros(count, 1);
for i = 1:count
    state = mod(16807 * state, 2147483647);
    u(i) = state / 2147483647;
end
end

function [z, state] = normals(count, state)
[u, state] = uniforms(12 * count, state);
z = sum(reshape(u, 12, count), 1)' - 6;
end
