function b = bands_in_units(b, r)
%BANDS_IN_UNITS  Bands of a fit at unit scale in the user's units.
%   Column k of sd, lower, upper, simlower and simupper and the replicates
%   of link k (links(:, k, :)) times r(k) = yScale / wScale(k); the critical
%   values do not change. kavrel_fit and kavrel_fit_combine both take the
%   bands through it, so a joined run has the single run's bits.
b.sd = by_link(b.sd, r);
b.lower = by_link(b.lower, r);
b.upper = by_link(b.upper, r);
b.simlower = by_link(b.simlower, r);
b.simupper = by_link(b.simupper, r);
for k = 1:size(b.links, 2)
    b.links(:, k, :) = b.links(:, k, :) * r(k);
end
end
