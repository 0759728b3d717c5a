function [y, x, Z, W] = bench_link_data(n)
%BENCH_LINK_DATA  The quasi-random data of the test and kernel benchmarks.
%   p = 2, d = 1, q = 2: z1, z2 and x from Weyl sequences, W = [1, w] with w
%   in [0.5, 1.5], links sin(3 u0) and 2 u1^2 at directions (0.8, 0.6) and
%   (0.6, 0.8), a small deterministic noise.
i = (1:n)';
z1 = mod(i * 0.6180339887498949, 1);
z2 = mod(i * 0.4142135623730951, 1);
x = 2 * mod(i * 0.7071067811865476, 1) - 1;
w = 0.5 + mod(i * 0.7320508075688772, 1);
u0 = 0.8 * z1 + 0.6 * z2;
u1 = 0.6 * z1 + 0.8 * z2;
y = (0.5 * x + sin(3 * u0)) + w .* (-0.4 * x + 2 * u1 .^ 2) + 0.2 * (mod(i * 0.5772156649, 1) - 0.5);
Z = [z1 z2];
W = [ones(n, 1) w];
end
