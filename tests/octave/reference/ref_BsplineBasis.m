function out = ref_BsplineBasis(order, t, nt, x, n, i)
% B(i, order) at the n points x by the Cox-de Boor recursion, evaluated
% directly (i is 0-based). A zero knot span contributes nothing.
x = x(:);
acc = zeros(n, 1);
if order > 1
  out = ref_BsplineBasis(order - 1, t, nt, x, n, i);
  d1 = t(i + order) - t(i + 1);
  if d1 ~= 0.0
    acc = acc + ((x - t(i + 1)) .* out) ./ d1;
  end
  out = ref_BsplineBasis(order - 1, t, nt, x, n, i + 1);
  d2 = t(i + order + 1) - t(i + 2);
  if d2 ~= 0.0
    acc = acc + ((t(i + order + 1) - x) .* out) ./ d2;
  end
else
  if t(nt) > t(i + 2)
    acc = double(t(i + 1) <= x & x < t(i + 2));
  else
    acc = double(t(i + 1) <= x);
  end
end
out = acc;
end
