function draws = bootstrap_draws(seed, n, B, scheme)
%BOOTSTRAP_DRAWS  Draws of B bootstrap replicates from a seed, n x B.
%   The uniforms come from the Wichmann-Hill generator (three multiplicative
%   congruential generators x <- 171 x mod 30269, y <- 172 y mod 30307,
%   z <- 170 z mod 30323, u = frac(x/30269 + y/30307 + z/30323)), whose
%   products are exact in double precision, so MATLAB and Octave produce
%   the same bits. The seed (a whole number below 2^32) is first scrambled
%   by t = (1664525 seed + 1013904223) mod 2^32, then split into the three
%   starting values 1 + (t mod 30268), 1 + (floor(t/30268) mod 30306) and
%   1 + (floor(t/(30268*30306)) mod 30322). Replicate b takes the next c*n
%   numbers of the one stream, c = 12 for normal multipliers and 1 otherwise:
%     scheme 0 (residual)  row numbers floor(n*u) + 1, from 1 to n;
%     scheme 1 (normal)    the sum of 12 consecutive uniforms minus 6;
%     scheme 2 (mammen)    -(sqrt(5) - 1)/2 where u < (sqrt(5) + 1)/(2 sqrt(5)),
%                          else (sqrt(5) + 1)/2.
per = 1;
if scheme == 1
    per = 12;
end
block = per * n;
moduli = [30269 30307 30323];
multipliers = [171 172 170];
t = mod(seed * 1664525 + 1013904223, 2 ^ 32);
state = [1 + mod(t, 30268), 1 + mod(floor(t / 30268), 30306), ...
         1 + mod(floor(t / (30268 * 30306)), 30322)];
% powers(:, i) = a_i^(1..block) mod m_i; replicate b starts from the state
% advanced by (b - 1)*block steps.
powers = zeros(block, 3);
for i = 1:3
    powers(:, i) = power_sequence(multipliers(i), moduli(i), block);
end
draws = zeros(n, B);
r5 = sqrt(5);
low = -(r5 - 1) / 2;
high = (r5 + 1) / 2;
threshold = (r5 + 1) / (2 * r5);
for b = 1:B
    u = zeros(block, 1);
    for i = 1:3
        x = mod(powers(:, i) * state(i), moduli(i));
        u = u + x / moduli(i);
        state(i) = x(end);
    end
    u = u - floor(u);
    switch scheme
        case 0
            draws(:, b) = min(floor(n * u) + 1, n);
        case 1
            z = zeros(n, 1);
            u = reshape(u, 12, n);
            for j = 1:12
                z = z + u(j, :)';
            end
            draws(:, b) = z - 6;
        otherwise
            v = high * ones(n, 1);
            v(u < threshold) = low;
            draws(:, b) = v;
    end
end
end

function pw = power_sequence(a, m, count)
% a^(1..count) mod m by doubling: every product stays below m^2 < 2^31.
pw = zeros(count, 1);
if count == 0
    return;
end
pw(1) = mod(a, m);
filled = 1;
while filled < count
    take = min(filled, count - filled);
    pw(filled + (1:take)) = mod(pw(1:take) * pw(filled), m);
    filled = filled + take;
end
end
