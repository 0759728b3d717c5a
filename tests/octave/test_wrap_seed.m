function test_wrap_seed()
% zelmor_test's 'Seed': draws from a seeded pure-arithmetic generator,
% checked against a scalar transcription of that generator, reproducible,
% different for different seeds.
[restoreDir, y, X, Z, W, truth, n] = wrap_setup(90, 17);
ok = {'Start', truth.theta, 'Knots', 1, 'Grid', 10};
fit = kavrel_fit(y, X, Z, W, ok{:});
B = 4;

% {scheme, seed}: every scheme, seeds at both ends of the range.
cases = {
    'mammen',   0
    'mammen',   2 ^ 32 - 1
    'normal',   12345
    'residual', 7
    };
for c = 1:size(cases, 1)
    scheme = cases{c, 1};
    seed = cases{c, 2};
    args = {'Fit', fit, 'Scheme', scheme, 'Bootstrap', B};
    res = zelmor_test(y, X, Z, W, args{:}, 'Seed', seed);
    again = zelmor_test(y, X, Z, W, args{:}, 'Seed', seed);
    draws = scalar_draws(seed, n, B, scheme);
    given = zelmor_test(y, X, Z, W, 'Fit', fit, 'Scheme', scheme, 'Draws', draws);
    assert(isequal(res.boot, again.boot) && isequal(res.boot, given.boot), 'case %d', c);
    assert(res.seed == seed && res.B == B && isequal(size(res.boot), [B 2]));
    other = zelmor_test(y, X, Z, W, args{:}, 'Seed', seed + 1 - 2 * (seed > 0));
    assert(~any(other.boot(:, 2) == res.boot(:, 2)), 'case %d: seeds share a replicate', c);
    % Replicate b is block b of the stream: the first B - 1 replicates of
    % a longer run are the same.
    shorter = zelmor_test(y, X, Z, W, 'Fit', fit, 'Scheme', scheme, 'Bootstrap', B - 1, 'Seed', seed);
    assert(isequal(shorter.boot, res.boot(1:B - 1, :)));
end
% The generator's own seeding is unchanged without Seed, and B = 0 works.
plain = zelmor_test(y, X, Z, W, 'Fit', fit, 'Bootstrap', B);
assert(isempty(plain.seed));
assert(~isequal(plain.boot, zelmor_test(y, X, Z, W, 'Fit', fit, 'Bootstrap', B, 'Seed', 1).boot));
none = zelmor_test(y, X, Z, W, 'Fit', fit, 'Bootstrap', 0, 'Seed', 3);
assert(isnan(none.pvalue) && isempty(none.boot));

errs = {
    'badSeed',       {'Seed', -1}
    'badSeed',       {'Seed', 2.5}
    'badSeed',       {'Seed', 2 ^ 32}
    'badSeed',       {'Seed', [1 2]}
    'badSeed',       {'Seed', '7'}
    'badSeed',       {'Seed', NaN}
    'seedWithDraws', {'Seed', 1, 'Draws', ones(n, 2)}
    };
for i = 1:size(errs, 1)
    try
        zelmor_test(y, X, Z, W, 'Fit', fit, errs{i, 2}{:});
        error('test:noError', 'case %d succeeded', i);
    catch err
        assert(strcmp(err.identifier, ['zelmor:test:' errs{i, 1}]), '%s', err.message);
    end
end
end

function draws = scalar_draws(seed, n, B, scheme)
% Wichmann-Hill, one step at a time; replicate b takes the b-th block.
m = [30269 30307 30323];
a = [171 172 170];
t = mod(seed * 1664525 + 1013904223, 4294967296);
s = [1 + mod(t, 30268), 1 + mod(floor(t / 30268), 30306), 1 + mod(floor(t / 917302008), 30322)];
draws = zeros(n, B);
for b = 1:B
    for i = 1:n
        if strcmp(scheme, 'normal')
            count = 12;
        else
            count = 1;
        end
        acc = 0;
        for r = 1:count
            s = mod(a .* s, m);
            v = s(1) / m(1) + s(2) / m(2) + s(3) / m(3);
            acc = acc + (v - floor(v));
        end
        switch scheme
            case 'residual'
                draws(i, b) = floor(n * acc) + 1;
            case 'normal'
                draws(i, b) = acc - 6;
            otherwise
                if acc < (sqrt(5) + 1) / (2 * sqrt(5))
                    draws(i, b) = -(sqrt(5) - 1) / 2;
                else
                    draws(i, b) = (sqrt(5) + 1) / 2;
                end
        end
    end
end
end
