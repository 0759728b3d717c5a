function [data, theta0] = zelmor_fixture_data(n)
% Deterministic two-link fixture of the zelmor tests:
% y = (0.5 x + sin(3 u1)) + w (-0.4 x + 2 u2^2) + noise, W = [1, w].
i = (1:n)';
z1 = mod(i * 0.6180339887498949, 1);
z2 = mod(i * 0.4142135623730951, 1);
x = cos(1.3 * i);
w = 0.5 + mod(i * 0.7320508075688772, 1);
u1 = 0.8 * z1 + 0.6 * z2;
u2 = 0.6 * z1 + 0.8 * z2;
y = (0.5 * x + sin(3 * u1)) + w .* (-0.4 * x + 2 * u2 .^ 2) + 0.2 * sin(2.1 * i);
data = [y x z1 z2 ones(n, 1) w];
theta0 = [0.7 0.5; 0.7 0.8];
end
