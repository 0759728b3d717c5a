function [y, X, Z, W, truth] = power_data(n, seed, design, null, c)
%POWER_DATA  Simulated data of the link-test study (mc_power).
%   design 'corr': p = 2, d = 1, q = 2, W = [1, w], w uniform on [0.5, 1.5];
%     z_1 uniform on [-1, 1], z_2 = 0.6 z_1 + 0.8 v (v uniform on [-1, 1],
%     correlation 0.6), X = 0.5 z_1 + 0.5 z_2 + normal (correlated with Z);
%     theta_1 = (1, 1)/sqrt(2), theta_2 = (0.6, -0.8).
%   design 'wvar': p = 3, d = 2, q = 2, W = [1, w], w standard normal
%     (both signs); Z uniform on [-1, 1]^3, X standard normal;
%     theta_1 = (2, 1, 2)/3, theta_2 = (1, -2, 2)/3.
%   g_1(u) = sin(pi u); the tested g_2 by null: 'zero' g_2 = c u,
%   'constant' g_2 = 0.5 + c u, 'linear' g_2 = u + c sin(pi u) (c = 0: the
%   null holds). Noise normal, sd 0.3. Uniforms from draw_uniforms.
state = mod(seed * 7919 + 1, 2147483646) + 1;
switch design
    case 'corr'
        [u, state] = draw_uniforms(3 * n, state);
        [e, state] = draw_normals(2 * n, state);
        z1 = 2 * u(1:n) - 1;
        z2 = 0.6 * z1 + 0.8 * (2 * u(n + 1:2 * n) - 1);
        Z = [z1 z2];
        X = 0.5 * z1 + 0.5 * z2 + e(1:n);
        W = [ones(n, 1), 0.5 + u(2 * n + 1:3 * n)];
        theta = [1 0.6; 1 -0.8] ./ [sqrt(2) 1; sqrt(2) 1];
        beta = [1 0.5];
        noise = e(n + 1:2 * n);
    case 'wvar'
        [u, state] = draw_uniforms(3 * n, state);
        [e, state] = draw_normals(4 * n, state);
        Z = 2 * reshape(u, n, 3) - 1;
        X = [e(1:n) e(n + 1:2 * n)];
        W = [ones(n, 1), e(2 * n + 1:3 * n)];
        theta = [2 1; 1 -2; 2 2] / 3;
        beta = [1 0.5; -0.5 0.5];
        noise = e(3 * n + 1:4 * n);
    otherwise
        error('power_data:design', 'Unknown design %s.', design);
end
U = Z * theta;
g1 = sin(pi * U(:, 1));
u2 = U(:, 2);
switch null
    case 'zero'
        g2 = c * u2;
    case 'constant'
        g2 = 0.5 + c * u2;
    case 'linear'
        g2 = u2 + c * sin(pi * u2);
end
y = W(:, 1) .* (X * beta(:, 1) + g1) + W(:, 2) .* (X * beta(:, 2) + g2) + 0.3 * noise;
truth = struct('theta', theta, 'beta', beta, 'sigma', 0.3);
end
