function [y, W, yScale, wScale] = standardise_data(y, W, yScale, wScale)
%STANDARDISE_DATA  Response and varying-coefficient columns at scale 1.
%   Returns y / yScale and W(:, k) / wScale(k); without the scales given
%   they are the root mean squares of y and of each column of W (see
%   column_scales). The fit on the standardised data is the fit in the
%   user's units with beta_k and g_k multiplied by wScale(k) / yScale; the
%   plug-ins' absolute cut-offs (the local determinant of the kernel fit
%   compared with 1/n, which scales with W^4) then see data of unit size.
if nargin < 3
    yScale = column_scales(y);
    wScale = column_scales(W);
end
y = y / yScale;
for k = 1:size(W, 2)
    W(:, k) = W(:, k) / wScale(k);
end
end
