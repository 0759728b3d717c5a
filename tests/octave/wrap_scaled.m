function [sdata, r, yScale, wScale] = wrap_scaled(fit, y, X, Z, W)
% The data the plug-ins see for kavrel_fit(y, X, Z, W, ...) (or zelmor_test)
% (or zelmor_test): y and the columns of W divided by the fit's scales,
% which are checked here against their root mean squares, and Z less its
% column means (and, when the fit standardised Z, divided by fit.zScale).
% r(k) =
% yScale / wScale(k) takes beta_k and g_k of the plug-in into the user's units
% (wrap_by_link).
n = numel(y);
yScale = fit.yScale;
wScale = fit.wScale;
assert(abs(yScale / sqrt(mean(y .^ 2)) - 1) < 1e-14);
assert(max(abs(wScale ./ sqrt(mean(W .^ 2, 1)) - 1)) < 1e-14);
centre = sum(Z, 1) / n;
assert(isequal(fit.centre, centre));
Zc = Z - repmat(centre, n, 1);
if isfield(fit, 'zScale') && any(fit.zScale ~= 1)
    % Standardised Z: each centred column at unit root mean square.
    assert(max(abs(fit.zScale ./ sqrt(mean(Zc .^ 2, 1)) - 1)) < 1e-14);
    Zc = Zc ./ repmat(fit.zScale, n, 1);
end
sdata = [y / yScale, X, Zc, W ./ repmat(wScale, n, 1)];
r = yScale ./ wScale;
end
