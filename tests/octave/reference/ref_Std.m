function r = ref_Std(v, n, population)
% Single-pass moment formula: both sums from 0 in element order.
S1 = 0;
S2 = 0;
for i = 1:n
  S1 = S1 + v(i);
  S2 = S2 + v(i) * v(i);
end
mn = S1 / n;
w = S2 / n - mn * mn;
if population ~= 0
  r = sqrt(w);
else
  r = sqrt(w * n / (n - 1));
end
end
