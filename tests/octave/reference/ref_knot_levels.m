function tau = ref_knot_levels(K)
% Knot levels (i + 1) / (K + 1), i = 0..K-1.
tau = zeros(K, 1);
for i = 0:K-1
  tau(i + 1) = (i + 1.0) / (K + 1);
end
end
