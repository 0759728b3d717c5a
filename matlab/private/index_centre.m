function centre = index_centre(Z)
%INDEX_CENTRE  Centre taken off the index covariates before fitting.
%   centre (1 x p) holds the mean of each column of Z whose mean is more
%   than 10 times its range (max - min), and 0 elsewhere. Such an offset
%   (map coordinates, time stamps) cancels digits in the index and in the
%   rule-of-thumb variance of the fit; taking it off changes the model in
%   no way (the index moves by centre*theta, which the links absorb), and
%   columns without it are left exactly as they are.
[n, p] = size(Z);
centre = zeros(1, p);
for l = 1:p
    z = Z(:, l);
    spread = max(z) - min(z);
    mu = sum(z) / n;
    if abs(mu) > 10 * spread
        centre(l) = mu;
    end
end
end
