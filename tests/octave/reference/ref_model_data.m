function [data, theta0] = ref_model_data(n, p, d, q, seed)
% Test data for the oracle comparisons, from the model with a fixed 32-bit
% congruential generator (exact in doubles) and Box-Muller normals: Z uniform
% on [-0.5, 0.5], X normal, W = [1, 1 + uniform], links sin(3u) and u^2 - u.
st = seed;
N = n * (2 * d + p + q + 2);
u = zeros(N, 1);
for i = 1:N
  st = mod(69069 * st + 1, 4294967296);
  u(i) = (st + 0.5) / 4294967296;
end
nz = n * (d + 1);
z = sqrt(-2 * log(u(1:nz))) .* cos(2 * pi * u(nz+1:2*nz));
v = u(2*nz+1:end);
X = reshape(z(1:n*d), n, d);
Z = reshape(v(1:n*p), n, p) - 0.5;
W = [ones(n, 1), 1 + reshape(v(n*p+1:n*p+n*(q-1)), n, q - 1)];
th = [0.8 0.5; 0.6 -0.5; 0.3 0.7];
th = th(1:p, 1:q);
for k = 1:q
  th(:, k) = th(:, k) / sqrt(th(:, k)' * th(:, k));
end
U = Z * th;
g = [sin(3 * U(:, 1)), U(:, 2) .^ 2 - U(:, 2)];
y = 0.1 * z(n*d+1:n*d+n);
for k = 1:q
  y = y + W(:, k) .* (X * (0.5 * k * ones(d, 1)) + g(:, k));
end
data = [y X Z W];
theta0 = th + 0.15;      % not of unit length: used as supplied
end
