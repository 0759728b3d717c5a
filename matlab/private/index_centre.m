function centre = index_centre(Z)
%INDEX_CENTRE  Centre taken off the index covariates before fitting.
%   centre (1 x p) holds the mean of each column of Z. The model does not
%   change (the index moves by centre*theta, which the links absorb), but
%   the fit's path does: its derivatives in theta carry Z itself, so a fit
%   on Z + c would stop at a slightly different point for every offset c.
%   Fitting on Z - mean(Z) makes the result the same for any offset up to
%   the rounding of the data, and takes off the digits that a large offset
%   (map coordinates, time stamps) cancels in the index and in the
%   rule-of-thumb variance.
[n, p] = size(Z);
centre = zeros(1, p);
for l = 1:p
    centre(l) = sum(Z(:, l)) / n;
end
end
