function [g, variance, singular, bandwidth] = link_estimates(fit, U)
%LINK_ESTIMATES  Kernel estimates of the links of a fit at given index values.
%   U is G x q, column k the points of link k. The plug-in repeats the fit's
%   final call (fit.call on fit.data) with U as its evaluation grid, so g and
%   variance (G x q) are the plug-in's estimates and pointwise variances
%   there, in the user's units (the plug-in's times yScale / wScale(k), and
%   its square): at the fit's own grid they are fit.g and fit.variance.
%   Where the local-linear design at the fit's bandwidth is singular (too
%   few distinct index values within it), the estimate and its variance are
%   taken at the smallest wider bandwidth h_k*2^(i/4), i = 1, 2, .., whose
%   design is regular; bandwidth (G x q) holds the bandwidth of every
%   estimate. singular (G x q) marks the points where no bandwidth up to
%   twice the index range gives a regular design (the estimate is 0 there).
if isempty(U)
    g = zeros(size(U));
    variance = zeros(size(U));
    singular = false(size(U));
    bandwidth = zeros(size(U));
    return;
end
% Index values in the user's units, moved to those of the centred Z the
% plug-in saw.
U = plugin_index(fit, U);
args = fit.call;
args{2} = U;
out = cell(1, 9);
[out{:}] = kavrel(fit.data, args{:}, struct('Fallback', 1));
g = out{3};
variance = out{6};
bandwidth = out{9}.GridBandwidths;
if isfield(fit, 'indexScale') && any(fit.indexScale ~= 1)
    bandwidth = bandwidth ./ repmat(fit.indexScale, size(bandwidth, 1), 1);
end
singular = g == 0;
[yScale, wScale] = fit_scales(fit);
for k = 1:size(g, 2)
    r = yScale / wScale(k);
    g(:, k) = g(:, k) * r;
    variance(:, k) = variance(:, k) * (r * r);
end
end
