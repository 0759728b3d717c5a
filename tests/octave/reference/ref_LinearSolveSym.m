function [b, A, status] = ref_LinearSolveSym(b, dim, A)
% Symmetric solve by in-place Gauss-Jordan inversion (cyclic form, upper
% triangle only). status 2 done, -2 negligible pivot (b unchanged).
h = zeros(dim, 1);
for s = 1:dim
  pv = A(1, 1);
  if abs(pv) + 1.0 == 1.0
    status = -2;
    return;
  end
  for j = 1:dim-1
    a = A(1, j + 1);
    if j <= dim - s
      h(j + 1) = -(a / pv);
    else
      h(j + 1) = a / pv;
    end
    for i = 1:j
      A(i, j) = a * h(i + 1) + A(i + 1, j + 1);
    end
  end
  A(dim, dim) = 1 / pv;
  for i = 1:dim-1
    A(i, dim) = h(i + 1);
  end
end
for i = 1:dim
  x = 0;
  for j = i:dim
    x = x + A(i, j) * b(j);
  end
  for j = 1:i-1
    x = x + A(j, i) * b(j);
  end
  h(i) = x;
end
b(1:dim) = h(1:dim);
status = 2;
end
