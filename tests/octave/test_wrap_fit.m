function test_wrap_fit()
% kavrel_fit against direct plug-in calls, a known truth and the
% least-squares algebra of its standard errors.
[restoreDir, y, X, Z, W, truth, n, data, p, q, d] = wrap_setup(300, 11);

% --- The wrapper's numbers are the plug-in's, bit for bit. -------------
start = truth.theta + 0.2 * [1 -1; 1 1; -1 1];
grid = repmat(linspace(-0.8, 0.8, 9)', 1, q);
fit = kavrel_fit(y, X, Z, W, 'Standardise', false, 'Start', start, 'Knots', 3, 'Grid', grid);
% The plug-in sees y and W at unit scale; beta_k, g_k move back by r_k.
[sdata, r, yScale, wScale] = wrap_scaled(fit, y, X, Z, W);
unitStart = start ./ repmat(sqrt(sum(start .^ 2, 1)), p, 1);
assert(max(abs(fit.options.Start(:) - unitStart(:))) < 1e-15);
f = n ^ (-1 / 5) * ones(1, q);
out = cell(1, 8);
% The plug-in's grid is the user's moved to the index of the centred Z.
plugGrid = fit.call{2};
assert(max(max(abs(plugGrid - (grid - repmat(fit.centre * fit.theta, size(grid, 1), 1))))) < 1e-15);
[out{:}] = kavrel(sdata, fit.options.Start, plugGrid, 3, [p d 4 3 q], f, ones(5, q), [5 2 2 2], ...
                  1e-6, 50, 0, 0);
L = 3 + 4;
assert(isequal(fit.theta(:), out{1}));
assert(isequal(fit.beta, wrap_by_link(reshape(out{2}(1:d * q), d, q), r)));
assert(isequal(fit.gamma, wrap_by_link(reshape(out{2}(d * q + (1:L * q)), L, q), r)));
score = [kron(wScale, ones(1, d)), yScale * ones(1, p * q)];
assert(isequal(fit.g, wrap_by_link(out{3}, r)) && isequal(fit.crossprod, out{4} .* (score' * score)));
assert(isequal(fit.variance, wrap_by_link(out{6}, r .* r)) && fit.K == out{7} && ...
       fit.sigma2 == out{8} * (yScale * yScale));
assert(isequal(size(fit.beta), [d q]) && isequal(size(fit.gamma), [L q]));
% The bias window is the five bandwidths h*1.1^(-2..2) around each h.
[out{:}] = kavrel(sdata, fit.options.Start, plugGrid, 3, [p d 4 3 q], f, ...
                  repmat(fit.h, 5, 1) .* repmat(1.1 .^ (-2:2)', 1, q), [5 2 2 2], 1e-6, 50, 0, 0);
assert(isequal(fit.bias, wrap_by_link(out{5}, r)));
% The recorded call on the recorded data repeats the final plug-in call.
assert(isequal(fit.data, sdata));
callArgs = fit.call;  % the plug-in inputs of the final call
[out{:}] = kavrel(fit.data, callArgs{:});
assert(isequal(wrap_by_link(out{3}, r), fit.g) && isequal(wrap_by_link(out{5}, r), fit.bias) && ...
       isequal(wrap_by_link(out{6}, r .* r), fit.variance));
% Rule of thumb with the factor n^(-1/5).
U = Z * fit.theta;
assert(max(abs(fit.h ./ (1.06 * std(U, 1) * n ^ (-1 / 5)) - 1)) < 1e-12);
assert(isequal(fit.grid, grid));

% --- Default fit: data-driven start, BIC knots, default grid. ----------
fit = kavrel_fit(y, X, Z, W, 'Standardise', false);
assert(max(abs(fit.theta(:) - truth.theta(:))) < 0.05);
assert(max(abs(fit.beta(:) - truth.beta(:))) < 0.06);
assert(all(abs(fit.beta(:) - truth.beta(:)) < 5 * fit.se_beta(:)));
% The chosen start is the candidate with the smallest residual sum of
% squares, and the recorded start gives the fit as a one-start call at the
% chosen knot count.
[~, best] = min(fit.screen.rss);
assert(fit.screen.chosen == best);
assert(isequal(fit.options.Start, fit.screen.start));
[out{:}] = kavrel(fit.data, fit.options.Start, zeros(1, q), fit.K, [p d 4 fit.K q], f, ones(5, q), ...
                  [5 2 2 2], 1e-6, 50, 0, 0);
assert(fit.K == out{7} && isequal(fit.theta(:), out{1}));
% 50 points from the 5% to the 95% sample quantile (0.05*300 = 15 is a
% whole number: the mean of the 15th and 16th order statistics).
U = Z * fit.theta;
for k = 1:q
    s = sort(U(:, k));
    assert(abs(fit.grid(1, k) - (s(15) + s(16)) / 2) < 1e-12);
    assert(abs(fit.grid(end, k) - (s(285) + s(286)) / 2) < 1e-12);
    assert(size(fit.grid, 1) == 50 && max(abs(diff(fit.grid(:, k), 2))) < 1e-12);
    assert(max(abs(fit.g(:, k) - truth.link{k}(fit.grid(:, k)))) < 0.25);
end
% Residuals and sigma2 of the same spline fit; the 95% band.
assert(isequal(fit.fitted + fit.residuals, y) || max(abs(fit.fitted + fit.residuals - y)) < 1e-12);
K = fit.K;
assert(abs(sum(fit.residuals .^ 2) / (fit.sigma2 * (n - q * (p + d + 4 + 2 * K))) - 1) < 1e-10);
assert(abs(sqrt(fit.sigma2) - truth.sigma) < 0.03);
assert(max(max(abs((fit.upper - fit.g) - 1.959963984540054 * sqrt(fit.variance)))) < 1e-12);
assert(max(max(abs((fit.g - fit.lower) - (fit.upper - fit.g)))) < 1e-12);

% --- Bandwidth search: h is a window centre, the estimates the plug-in's.
fit = kavrel_fit(y, X, Z, W, 'Standardise', false, 'Start', truth.theta, 'Knots', 3, 'Bandwidth', 'search');
R = (0.2:0.1:2.5)';
[sdata, r] = wrap_scaled(fit, y, X, Z, W);
[out{:}] = kavrel(sdata, fit.options.Start, fit.call{2}, 3, [p d 4 3 q], f, repmat(R, 1, q), ...
                  [numel(R) 2 2 2], 1e-6, 50, 0, 1);
U = Z * fit.theta;
for k = 1:q
    centres = R(3:end - 3) * (1.06 * std(U(:, k), 1) * n ^ (-1 / 5));
    [gap, at] = min(abs(centres - fit.h(k)));
    assert(gap < 1e-12 * fit.h(k) && at == fit.search.position(k));
end
assert(max(max(abs(fit.g - wrap_by_link(out{3}, r)))) < 1e-10);
assert(any(abs(fit.h ./ (1.06 * std(U, 1) * n ^ (-1 / 5)) - 1) > 1e-3));

% --- Standard errors: sum-scaled cross products, sigma2, unit directions.
% p = 1: theta is fixed, and beta is an ordinary least-squares coefficient
% beside the spline, so by Frisch-Waugh its covariance is
% sigma2 * inv(P'P), P = X minus its projection on the spline space. The
% space is spanned here by the truncated powers 1, u, u^2, u^3,
% (u - t_j)_+^3 of the interior knots t_j.
[y1, X1, Z1, W1] = wrap_testdata(250, 5, 'flat');
fit = kavrel_fit(y1, X1, Z1, W1, 'Standardise', false, 'Knots', 2);
assert(fit.theta == 1 && all(fit.se_theta == 0));
u = Z1;
inner = fit.knots(5:end - 4);
S = [ones(size(u)), u, u .^ 2, u .^ 3];
for j = 1:numel(inner)
    S = [S, max(u - inner(j), 0) .^ 3]; %#ok<AGROW>
end
[Qs, ~] = qr(S, 0);
P = X1 - Qs * (Qs' * X1);
expected = fit.sigma2 * inv(P' * P);
assert(isequal(size(fit.cov), [3 3]) && all(fit.cov(3, :) == 0) && all(fit.cov(:, 3) == 0));
cb = fit.cov(1:2, 1:2);
assert(max(abs(cb(:) - expected(:))) < 1e-8 * max(abs(expected(:))));
assert(max(abs(fit.se_beta - sqrt(diag(expected)))) < 1e-8 * max(fit.se_beta));
% The profile cross products project X .* W itself, which is the same for
% W = 1: the same covariance.
prof = kavrel_fit(y1, X1, Z1, W1, 'Standardise', false, 'Knots', 2, 'Covariance', 'profile');
cb = prof.cov(1:2, 1:2);
assert(max(abs(cb(:) - expected(:))) < 1e-8 * max(abs(expected(:))));
% p = 2: theta = (sqrt(1 - phi^2), phi) moves along the circle, so the
% delta method gives se(theta_1)/se(theta_2) = |theta_2/theta_1| and no
% variance along theta itself.
[y2, X2, Z2, W2] = wrap_testdata(250, 7, 'one');
fit = kavrel_fit(y2, X2, Z2, W2, 'Standardise', false, 'Knots', 3, 'Covariance', 'plugin');
th = fit.theta;
assert(abs(fit.se_theta(1) / fit.se_theta(2) - abs(th(2) / th(1))) < 1e-10);
Ct = fit.cov(2:3, 2:3);
assert(norm(Ct * th) < 1e-10 * norm(Ct));
assert(abs(fit.se_beta - sqrt(fit.cov(1, 1))) < 1e-15);
prof = kavrel_fit(y2, X2, Z2, W2, 'Standardise', false, 'Knots', 3, 'Covariance', 'profile');
assert(isequal(prof.theta, th) && isequal(prof.crossprod, fit.crossprod));
assert(abs(prof.se_theta(1) / prof.se_theta(2) - abs(th(2) / th(1))) < 1e-10);
assert(abs(prof.se_theta(2) / fit.se_theta(2) - 1) < 0.2 && prof.se_theta(2) ~= fit.se_theta(2));
% Two links, W_2 varying around 1: the profile errors of the second
% direction are the smaller ones (validation/README.md: the plug-in's
% projection of Z before the multiplication by W_2 g_2' overstates them).
plug = kavrel_fit(y, X, Z, W, 'Standardise', false, 'Start', truth.theta, 'Knots', 3, 'Covariance', 'plugin');
prof = kavrel_fit(y, X, Z, W, 'Standardise', false, 'Start', truth.theta, 'Knots', 3, 'Covariance', 'profile');
assert(all(prof.se_theta(:, 2) < plug.se_theta(:, 2)));
assert(max(abs(prof.se_beta(:) ./ plug.se_beta(:) - 1)) < 0.1);
end
