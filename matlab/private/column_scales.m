function s = column_scales(A)
%COLUMN_SCALES  Root mean square of each column of A (1 x columns).
%   The root mean square is formed on the column divided by its largest
%   magnitude, so it neither overflows nor underflows; c*A(:, j) then has
%   the scale |c|*s(j) to rounding, and A(:, j) ./ s(j) is the same column
%   for every c. A column of ones has scale exactly 1; a column of zeros
%   gets scale 1 (the collinearity check refuses it).
[n, cols] = size(A);
s = ones(1, cols);
for j = 1:cols
    top = max(abs(A(:, j)));
    if top > 0 && isfinite(top)
        b = A(:, j) / top;
        s(j) = top * sqrt(sum(b .* b) / n);
    end
end
end
