function starts = start_directions(y, X, Z, W)
%START_DIRECTIONS  Candidate starting directions, p x q x 6.
%   1. Linear-index start: the least-squares fit of y on the interactions
%      X_j .* W_k, the columns W_k and the interactions Z_l .* W_k; the
%      coefficients of Z .* W_k give the direction of link k (the exact
%      direction when every link is linear in its index).
%   2. Equal weights: ones(p, 1)/sqrt(p) for every link.
%   3-6. Four fixed directions spread over the half-sphere (a Kronecker
%      sequence: entry l of point j is frac(j*sqrt(prime_l)) mapped to
%      [-1, 1]), a different point for every link, so that a link whose
%      least-squares direction is poor (a link symmetric in its index) has
%      starts in several directions.
%   Every candidate is scaled to unit length with a non-negative first entry.
[n, p] = size(Z);
d = size(X, 2);
q = size(W, 2);
count = 6;
starts = zeros(p, q, count);

A = zeros(n, d * q + q + p * q);
col = 0;
for k = 1:q
    for j = 1:d
        col = col + 1;
        A(:, col) = X(:, j) .* W(:, k);
    end
end
for k = 1:q
    col = col + 1;
    A(:, col) = W(:, k);
end
zcols = zeros(p, q);
for k = 1:q
    for l = 1:p
        col = col + 1;
        A(:, col) = Z(:, l) .* W(:, k);
        zcols(l, k) = col;
    end
end
b = pinv(A) * y;
equal = ones(p, 1) / sqrt(p);
for k = 1:q
    v = b(zcols(:, k));
    if ~all(isfinite(v)) || norm(v) == 0
        v = equal;
    end
    starts(:, k, 1) = v;
    starts(:, k, 2) = equal;
end

primes_ = first_primes(p);
for s = 1:count - 2
    for k = 1:q
        j = s + (count - 2) * (k - 1);
        v = 2 * mod(j * sqrt(primes_(:)), 1) - 1;
        if norm(v) == 0
            v = equal;
        end
        starts(:, k, 2 + s) = v;
    end
end
for s = 1:count
    starts(:, :, s) = unit_directions(starts(:, :, s));
end
end

function v = first_primes(count)
v = zeros(count, 1);
found = 0;
c = 1;
while found < count
    c = c + 1;
    if all(mod(c, 2:floor(sqrt(c))) ~= 0)
        found = found + 1;
        v(found) = c;
    end
end
end
