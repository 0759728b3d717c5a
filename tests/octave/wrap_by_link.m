function A = wrap_by_link(A, r)
% Column k of A (any trailing dimensions) times r(k).
for k = 1:size(A, 2)
  A(:, k, :) = A(:, k, :) * r(k);
end
end
