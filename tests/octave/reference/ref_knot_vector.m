function t = ref_knot_vector(u, n, tau, K, m)
% Clamped knot vector of one link: m copies of the minimum, the K quantiles
% at tau, m copies of the maximum plus 0.0001.
t = zeros(K + 2*m, 1);
lo = ref_minx(u, n);
hi = ref_maxx(u, n) + 0.0001;
t(1:m) = lo;
if K > 0
  t(m+1:m+K) = ref_SampleQuantile(u, n, tau, K);
end
t(m+K+1:2*m+K) = hi;
end
