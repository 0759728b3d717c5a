function theta = ref_unit_start(theta, p, q)
% The drivers' start step: each direction not already of unit length (to
% 16 p eps in its sum of squares) with a non-negative first entry is divided
% by its norm, by minus it unless the first entry is positive; one whose sum
% of squares leaves [2^-900, 2^900] is first scaled by a power of two.
rounding = 16 * p * eps;
for k = 1:q
  v = theta(:, k);
  ss = 0;
  for l = 1:p
    ss = ss + v(l) * v(l);
  end
  if ~(v(1) < 0) && abs(ss - 1) <= rounding
    continue;
  end
  if ~(ss >= 2 ^ -900 && ss <= 2 ^ 900)
    if ~all(isfinite(v)) || max(abs(v)) == 0
      continue;
    end
    [~, e] = log2(max(abs(v)));
    v = pow2(v, -e);
    ss = 0;
    for l = 1:p
      ss = ss + v(l) * v(l);
    end
  end
  if ~(ss > 0) || ~isfinite(ss)
    continue;
  end
  if v(1) > 0
    v = v / sqrt(ss);
  else
    v = v / -sqrt(ss);
  end
  theta(:, k) = v;
end
end
