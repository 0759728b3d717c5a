function t = knot_vector(u, K, m)
%KNOT_VECTOR  Clamped knot vector of one link from its index values u.
%   m copies of min(u), the K sample quantiles of u at the levels
%   i/(K + 1), i = 1..K, and m copies of max(u) + 0.0001 (K + 2m knots).
tau = (1:K) / (K + 1);
inner = sample_quantile(u, tau);
t = [repmat(min(u), 1, m), inner(:)', repmat(max(u) + 0.0001, 1, m)];
end
