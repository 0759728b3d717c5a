function fit = restore_response_units(fit, yScale, wScale)
%RESTORE_RESPONSE_UNITS  A fit on y / yScale and W ./ wScale in user units.
%   With r_k = yScale / wScale(k): beta_k, the spline coefficients gamma_k,
%   the links g_k on the grid (kernel and spline), their bias, bands and
%   bootstrap replicates are multiplied by r_k and their variances by r_k^2;
%   sigma2 and the residual sums of squares by yScale^2; fitted values and
%   residuals by yScale; cov by r_j*r_k in the block of beta_j and beta_k
%   and by r_k in that of beta_k and the directions (whose own block stays);
%   the score cross-product matrix by wScale(j)*wScale(k) (beta blocks),
%   yScale*wScale(k) (beta_k and directions) and yScale^2 (directions); the
%   BIC log(rss/n) + .. of the screen by 2*log(yScale). theta, the index,
%   the grid, the knots, the bandwidths and the bands' critical values do not
%   change. fit.yScale and fit.wScale record the scales; fit.data stays what
%   the plug-in saw.
[p, q] = size(fit.theta);
d = size(fit.beta, 1);
r = yScale ./ wScale;
fit.yScale = yScale;
fit.wScale = wScale;
fit.beta = by_link(fit.beta, r);
fit.gamma = by_link(fit.gamma, r);
fit.g = by_link(fit.g, r);
fit.bias = by_link(fit.bias, r);
fit.variance = by_link(fit.variance, r .* r);
fit.lower = by_link(fit.lower, r);
fit.upper = by_link(fit.upper, r);
fit.spline = by_link(fit.spline, r);
fit.se_beta = by_link(fit.se_beta, r);
fit.bands = bands_in_units(fit.bands, r);
y2 = yScale * yScale;
fit.sigma2 = fit.sigma2 * y2;
fit.rss = fit.rss * y2;
fit.fitted = fit.fitted * yScale;
fit.residuals = fit.residuals * yScale;
parameter = [kron(r, ones(1, d)), ones(1, p * q)];
fit.cov = fit.cov .* (parameter' * parameter);
score = [kron(wScale, ones(1, d)), yScale * ones(1, p * q)];
if isequal(size(fit.crossprod), [numel(score) numel(score)])
    fit.crossprod = fit.crossprod .* (score' * score);
end
fit.screen.rss = fit.screen.rss * y2;
fit.screen.bic = fit.screen.bic + 2 * log(yScale);
if isfield(fit.screen, 'near')
    for i = 1:numel(fit.screen.near)
        fit.screen.near(i).bic = fit.screen.near(i).bic + 2 * log(yScale);
    end
end
end
