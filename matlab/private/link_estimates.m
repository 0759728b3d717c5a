function [g, variance, singular] = link_estimates(fit, U)
%LINK_ESTIMATES  Kernel estimates of the links of a fit at given index values.
%   U is G x q, column k the points of link k. The plug-in repeats the fit's
%   final call (fit.call on fit.data) with U as its evaluation grid, so g and
%   variance (G x q) are the plug-in's estimates and pointwise variances
%   there, in the user's units (the plug-in's times yScale / wScale(k), and
%   its square): at the fit's own grid they are fit.g and fit.variance.
%   singular (G x q) marks the points where the plug-in set the estimate to
%   exactly 0 because the local design is singular (too few observations
%   within the bandwidth).
if isempty(U)
    g = zeros(size(U));
    variance = zeros(size(U));
    singular = false(size(U));
    return;
end
% Index values in the user's units, moved to those of the centred Z the
% plug-in saw.
if isfield(fit, 'indexShift') && any(fit.indexShift)
    U = U - repmat(fit.indexShift, size(U, 1), 1);
end
args = fit.call;
args{2} = U;
out = cell(1, 6);
[out{:}] = kavrel(fit.data, args{:});
g = out{3};
variance = out{6};
singular = g == 0;
[yScale, wScale] = fit_scales(fit);
for k = 1:size(g, 2)
    r = yScale / wScale(k);
    g(:, k) = g(:, k) * r;
    variance(:, k) = variance(:, k) * (r * r);
end
end
