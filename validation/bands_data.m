function [y, X, Z, W, truth] = bands_data(n, seed, design, link2)
%BANDS_DATA  Simulated data for the band, test and robust-error studies.
%   [y, X, Z, W, truth] = bands_data(n, seed, design) with design
%     'correlated'  q = 1, W = 1, p = 3, d = 2, g(u) = sin(1.5 u);
%     'varying'     q = 2, W = [1, w], p = 3, d = 2, g_1(u) = sin(1.5 u),
%                   g_2(u) = 0.5 u^2;
%     'hetero'      as 'correlated' with noise sd 0.25 * (0.4 + 1.2 |Z_1|)
%                   (heteroscedastic).
%   For 'varying' a function handle LINK2 replaces g_2 (the test study).
%   The raw draws are those of vc_data (uniform Z0, normal X0, w and noise
%   e); here the index covariates are made correlated with each other,
%   Z = [Z0_1, 0.6 Z0_1 + 0.8 Z0_2, 0.5 Z0_1 + 0.5 Z0_3], and the linear
%   covariates with them, X = X0 + 0.5 [Z_1, Z_2]; the noise is 0.25 e.
%   truth holds theta, beta, sigma and the links.
[y0, X0, Z0, W0, raw] = vc_data(n, seed, 'varying');
e = y0;
for k = 1:2
    e = e - W0(:, k) .* (X0 * raw.beta(:, k) + raw.link{k}(Z0 * raw.theta(:, k)));
end
e = e / raw.sigma;  % the standard normal noise of the draw
Z = [Z0(:, 1), 0.6 * Z0(:, 1) + 0.8 * Z0(:, 2), 0.5 * Z0(:, 1) + 0.5 * Z0(:, 3)];
X = X0 + 0.5 * Z(:, 1:2);
sigma = 0.25;
switch design
    case {'correlated', 'hetero'}
        theta = [2; 1; 2] / 3;
        beta = [1; -0.5];
        link = {@(u) sin(1.5 * u)};
        W = ones(n, 1);
    case 'varying'
        theta = [2 1; 1 -2; 2 2] / 3;
        beta = [1.0 0.5; -0.5 0.5];
        link = {@(u) sin(1.5 * u), @(u) 0.5 * u .^ 2};
        if nargin > 3
            link{2} = link2;
        end
        W = W0;
    otherwise
        error('bands_data:design', 'Unknown design %s.', design);
end
noise = sigma * e;
if strcmp(design, 'hetero')
    noise = noise .* (0.4 + 1.2 * abs(Z(:, 1)));
end
y = noise;
for k = 1:size(W, 2)
    y = y + W(:, k) .* (X * beta(:, k) + link{k}(Z * theta(:, k)));
end
truth = struct('theta', theta, 'beta', beta, 'sigma', sigma);
truth.link = link;
end
