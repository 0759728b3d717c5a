function hout = ref_fixbandwidth(U, f, n, q)
% Rule of thumb: Std(U_k, n, 1) * (1.06 * f_k), no power of n.
hout = zeros(1, q);
for k = 1:q
  hout(k) = ref_Std(U(:, k), n, 1) * (1.06 * f(k));
end
end
