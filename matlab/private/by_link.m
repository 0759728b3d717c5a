function A = by_link(A, r)
%BY_LINK  Column k of A times r(k); an empty A stays empty.
for k = 1:size(A, 2)
    A(:, k) = A(:, k) * r(k);
end
end
