function hout = ref_fixbandwidth(U, f, n, q)
% Rule of thumb: ref_index_spread(U_k, n) * (1.06 * f_k), no power of n.
hout = zeros(1, q);
for k = 1:q
  hout(k) = ref_index_spread(U(:, k), n) * (1.06 * f(k));
end
end
