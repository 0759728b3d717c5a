function [data, truth] = make_data(n, seed)
%MAKE_DATA  Simulated data from a known varying-coefficient single-index model.
%
%   [data, truth] = make_data()          n = 500 observations, seed 20240611
%   [data, truth] = make_data(n, seed)
%
%   The model has p = 3 index covariates Z, d = 2 linear covariates X and
%   q = 2 varying-coefficient covariates W = [1, w]:
%
%     y = (X*beta_1 + g_1(Z*theta_1)) + w .* (X*beta_2 + g_2(Z*theta_2)) + e
%
%   with Z uniform on [-1, 1]^3, X and w standard normal, e normal with
%   standard deviation 0.25, and the smooth links
%
%     g_1(u) = sin(pi*u),    g_2(u) = u + u.^2.
%
%   Both directions have unit length and a positive first component, the
%   convention the estimates follow.
%
%   data  : n x 8 matrix [y, X(:,1:2), Z(:,1:3), W(:,1:2)], the column layout
%           the plug-ins kavrel and zelmor read (response, linear covariates,
%           index covariates, varying-coefficient covariates).
%   truth : struct with fields p, d, q, theta (p x q), beta (d x q),
%           link (1 x q cell of function handles), sigma (noise sd),
%           names (1 x q cell of formulas for printing).
%
%   The random numbers come from a small generator written here, not from
%   rand/randn, so MATLAB and Octave produce the same data: a multiplicative
%   congruential generator s <- 48271*s mod (2^31 - 1), whose products stay
%   below 2^53 and are therefore exact in double precision, gives the
%   uniforms s/(2^31 - 1) in (0, 1), identical to the last bit in every
%   host; the Box-Muller transform turns pairs of them into normal numbers
%   (equal up to the last-bit rounding of the hosts' log, cos and sin).

if nargin < 1 || isempty(n)
    n = 500;
end
if nargin < 2 || isempty(seed)
    seed = 20240611;
end

% Model dimensions and true parameters.
p = 3;
d = 2;
q = 2;
theta = [2 1; 1 -2; 2 2] / 3;          % columns theta_1, theta_2 (unit length)
beta = [1.0 0.5; -0.5 0.5];            % columns beta_1, beta_2
link = {@(u) sin(pi * u), @(u) u + u.^2};
names = {'sin(pi*u)', 'u + u^2'};
sigma = 0.25;

% Generator state: a whole number in 1 .. 2^31 - 2.
state = mod(floor(seed), 2147483646) + 1;

% Draw the covariates and the noise, one block after the other.
[Zu, state] = lcg_uniform(n * p, state);
Z = reshape(2 * Zu - 1, n, p);                 % uniform on [-1, 1]
[Xn, state] = lcg_normal(n * d, state);
X = reshape(Xn, n, d);                         % standard normal
[w, state] = lcg_normal(n, state);             % standard normal modifier
e = lcg_normal(n, state);                      % noise before scaling
e = sigma * e;
W = [ones(n, 1), w];

% Response from the model.
y = e;
for k = 1:q
    u = Z * theta(:, k);
    y = y + W(:, k) .* (X * beta(:, k) + link{k}(u));
end

data = [y, X, Z, W];

truth = struct('p', p, 'd', d, 'q', q, 'theta', theta, 'beta', beta, ...
               'sigma', sigma);
truth.link = link;
truth.names = names;
end

function [u, state] = lcg_uniform(count, state)
% count uniform numbers in (0, 1) from the multiplicative congruential
% generator with modulus 2^31 - 1 and multiplier 48271.
modulus = 2147483647;
u = zeros(count, 1);
for i = 1:count
    state = mod(48271 * state, modulus);
    u(i) = state / modulus;
end
end

function [z, state] = lcg_normal(count, state)
% count standard normal numbers by the Box-Muller transform of pairs of
% uniforms; an odd count drops the last number of the final pair.
pairs = ceil(count / 2);
[u, state] = lcg_uniform(2 * pairs, state);
u1 = u(1:2:end);
u2 = u(2:2:end);
radius = sqrt(-2 * log(u1));
z = [radius .* cos(2 * pi * u2), radius .* sin(2 * pi * u2)]';
z = z(:);
z = z(1:count);
end
