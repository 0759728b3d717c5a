function D = ref_BsplineDerivative(order, t, nt, x, n, deriv)
% Basis matrix (deriv 0), its first (deriv 1) or second derivative (other)
% for a clamped knot vector; no guard on the denominators.
x = x(:);
k = order;
L = nt - k;
if deriv == 0
  D = ref_BsplineMatrix(order, t, nt, x, n);
  return;
end
D = zeros(n, L);
if deriv == 1
  Bm = ref_BsplineMatrix(k - 1, t(2:nt-1), nt - 2, x, n);
  D(:, 1) = Bm(:, 1) .* ((1 - k) / (t(k + 1) - t(2)));
  for i = 1:L-2
    a = (k - 1) / (t(i + k) - t(i + 1));
    b = (k - 1) / (t(i + k + 1) - t(i + 2));
    D(:, i + 1) = a .* Bm(:, i) - b .* Bm(:, i + 1);
  end
  D(:, L) = Bm(:, L - 1) .* ((k - 1) / (t(nt - 1) - t(L)));
else
  w = (k - 1) * (k - 2);
  B2 = ref_BsplineMatrix(k - 2, t(3:nt-2), nt - 4, x, n);
  for i = 0:L-1
    A = w / (t(i + k - 1) - t(i + 1)) / (t(i + k) - t(i + 1));
    E = -w / (t(i + k) - t(i + 2)) * (1 / (t(i + k) - t(i + 1)) + 1 / (t(i + k + 1) - t(i + 2)));
    F = w / (t(i + k + 1) - t(i + 3)) / (t(i + k + 1) - t(i + 2));
    col = zeros(n, 1);
    first = true;
    if i - 2 >= 0 && i - 2 <= L - 3
      col = A .* B2(:, i - 1);
      first = false;
    end
    if i - 1 >= 0 && i - 1 <= L - 3
      if first
        col = E .* B2(:, i);
        first = false;
      else
        col = col + E .* B2(:, i);
      end
    end
    if i <= L - 3
      if first
        col = F .* B2(:, i + 1);
      else
        col = col + F .* B2(:, i + 1);
      end
    end
    D(:, i + 1) = col;
  end
end
end
