function [yScale, wScale] = fit_scales(fit)
%FIT_SCALES  Scales of y and of the columns of W that a fit divided by.
%   1 and ones(1, q) for a fit that records none.
q = size(fit.theta, 2);
yScale = 1;
wScale = ones(1, q);
if isfield(fit, 'yScale') && isfield(fit, 'wScale') && isequal(size(fit.wScale), [1 q])
    yScale = fit.yScale;
    wScale = fit.wScale;
end
end
