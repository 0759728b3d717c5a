function [Rinv, status] = ref_UpTriangularInv(Rinv, dim, R)
% Inverse of an upper-triangular matrix by backward Gauss-Jordan on rows;
% refuses (status 0, Rinv untouched) a diagonal below 1e-4 in magnitude.
for i = 1:dim
  if abs(R(i, i)) < 1.0e-4
    status = 0;
    return;
  end
end
for i = 1:dim
  Rinv(i, i) = 1;
  Rinv(1:i-1, i) = 0;
end
for j = dim:-1:1
  for k = j:dim
    Rinv(j, k) = Rinv(j, k) / R(j, j);
  end
  for k = j:dim
    Rinv(1:j-1, k) = Rinv(1:j-1, k) - R(1:j-1, j) .* Rinv(j, k);
  end
end
status = 1;
end
