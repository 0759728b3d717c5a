function r = ref_index_spread(v, n)
% Spread behind the rule of thumb: the one-pass population Std where the mean
% square is at most 16 times the variance, else the two-pass form.
S1 = 0;
S2 = 0;
for i = 1:n
  S1 = S1 + v(i);
  S2 = S2 + v(i) * v(i);
end
mn = S1 / n;
ms = S2 / n;
w = ms - mn * mn;
if (w > 0 && ms <= 16 * w) || ~isfinite(mn)
  r = sqrt(w);
  return;
end
ss = 0;
for i = 1:n
  e = v(i) - mn;
  ss = ss + e * e;
end
r = sqrt(ss / n);
end
