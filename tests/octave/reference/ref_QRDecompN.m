function [Q, R] = ref_QRDecompN(A, nrow, ncol)
% Thin QR by classical Gram-Schmidt; projections against the columns of A
% itself, R(i,i) the inner product of q_i with a_i. Strict lower R is 0 here.
Q = zeros(nrow, ncol);
R = zeros(ncol, ncol);
for i = 1:ncol
  a = A(:, i);
  if i > 1
    acc = zeros(i - 1, 1);
    for k = 1:nrow
      acc = acc + Q(k, 1:i-1)' .* a(k);
    end
    R(1:i-1, i) = acc;
    s = zeros(nrow, 1);
    for j = 1:i-1
      s = s + R(j, i) .* Q(:, j);
    end
    u = a - s;
  else
    u = a;
  end
  nrm = 0;
  for k = 1:nrow
    nrm = nrm + u(k) * u(k);
  end
  nrm = sqrt(nrm);
  Q(:, i) = u ./ nrm;
  rr = 0;
  for k = 1:nrow
    rr = rr + Q(k, i) * a(k);
  end
  R(i, i) = rr;
end
end
