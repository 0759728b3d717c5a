function B = ref_BsplineMatrix(order, t, nt, x, n)
% Basis matrix, n x (nt - order), column i = B(i, order) at x. Every B(i, k)
% is a pure function of (t, x), so the values of the recursion of
% ref_BsplineBasis are built here once per level instead of recomputed:
% the same operations in the same order, hence the same bits.
x = x(:);
if order < 1
  order = 1;
end
ncol = nt - order;
if ncol <= 0
  B = zeros(n, 0);
  return;
end
% level 1: functions 0 .. nt-2
nb = nt - 1;
P = zeros(n, nb);
for i = 0:nb-1
  if t(nt) > t(i + 2)
    P(:, i + 1) = double(t(i + 1) <= x & x < t(i + 2));
  else
    P(:, i + 1) = double(t(i + 1) <= x);
  end
end
for k = 2:order
  nb = nt - k;
  Pn = zeros(n, nb);
  for i = 0:nb-1
    acc = zeros(n, 1);
    d1 = t(i + k) - t(i + 1);
    if d1 ~= 0.0
      acc = acc + ((x - t(i + 1)) .* P(:, i + 1)) ./ d1;
    end
    d2 = t(i + k + 1) - t(i + 2);
    if d2 ~= 0.0
      acc = acc + ((t(i + k + 1) - x) .* P(:, i + 2)) ./ d2;
    end
    Pn(:, i + 1) = acc;
  end
  P = Pn;
end
B = P(:, 1:ncol);
end
