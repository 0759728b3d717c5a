function test_kavrel_diagnostics()
% The options input of kavrel (input 13) and its diagnostics output 9: the
% bootstrap replicates, profile scores, bandwidths, index values, knots,
% fitted values, spline links on the grid and index quantiles, against
% independent computations; refused options by identifier.
here = fileparts(mfilename('fullpath'));
addpath(fullfile(here, 'reference'));
[restoreDir, y, X, Z, W, truth, n, data, p, q, d] = wrap_setup(220, 5);
m = 4; K = 3; G = 11; f = [0.7 0.9];
grid = repmat(linspace(-0.6, 0.6, G)', 1, q);
R = repmat((0.1:0.05:0.3)', 1, q);
args = {data, truth.theta, grid, K, [p d m K q], f, R, [5 2 2 2], 1e-6, 50, 0, 0};

% With the options struct and the diagnostics output the eight outputs keep
% their bits.
plain = cell(1, 8);
[plain{:}] = kavrel(args{:});
out = cell(1, 9);
[out{:}] = kavrel(args{:}, struct('Bootstrap', 6, 'ProfileScores', 1, ...
                                  'IndexQuantiles', [0.05 0.5 0.95]));
for i = 1:8
    assert(isequal(plain{i}, out{i}), 'output %d changed', i);
end
D = out{9};

% Bootstrap replicates: size, and the same bits for 1 and 4 threads and
% for supplied multipliers equal to the documented generator's.
assert(isequal(size(D.BootstrapLinks), [G q 6]));
again = cell(1, 9);
[again{:}] = kavrel(args{:}, struct('Bootstrap', 6, 'Threads', 1));
assert(isequal(again{9}.BootstrapLinks, D.BootstrapLinks));
V = zeros(n, 6);
for b = 0:5
    u = ref_rand(n, b);
    V(:, b + 1) = (u >= 0.7236067977499789) * 1.618033988749895 + ...
                  (u < 0.7236067977499789) * -0.6180339887498949;
end
[again{:}] = kavrel(args{:}, struct('BootstrapMultipliers', V, 'Threads', 3));
assert(isequal(again{9}.BootstrapLinks, D.BootstrapLinks));
% Ranges of the replicates (FirstReplicate) put side by side are the whole
% run, for the default seed and another one; the estimation keeps its bits.
for seed = [0 7]
    whole = cell(1, 9);
    [whole{:}] = kavrel(args{:}, struct('Bootstrap', 6, 'BootstrapSeed', seed));
    parts = [];
    for range = [0 2; 2 1; 3 3]'
        piece = cell(1, 9);
        [piece{:}] = kavrel(args{:}, struct('Bootstrap', range(2), 'BootstrapSeed', seed, ...
                                            'FirstReplicate', range(1), 'Threads', 1 + range(1)));
        assert(isequal(piece(1:8), whole(1:8)), 'range from %d: estimation changed', range(1));
        parts = cat(3, parts, piece{9}.BootstrapLinks);
    end
    assert(isequal(parts, whole{9}.BootstrapLinks), 'seed %d: ranges differ from the run', seed);
end
% Another seed, other replicates; multipliers of 1 rebuild y itself.
[again{:}] = kavrel(args{:}, struct('Bootstrap', 6, 'BootstrapSeed', 7));
assert(~isequal(again{9}.BootstrapLinks, D.BootstrapLinks));
[again{:}] = kavrel(args{:}, struct('BootstrapMultipliers', ones(n, 2)));
spread = max(abs(again{9}.BootstrapLinks(:, :, 1) - out{3}));
assert(all(spread < 1e-6), 'multiplier 1: %g', max(spread));
assert(isequal(again{9}.BootstrapLinks(:, :, 1), again{9}.BootstrapLinks(:, :, 2)));

% Fit details against computations from the outputs.
theta = reshape(out{1}, p, q);
U = Z * theta;
assert(max(abs(D.Index(:) - U(:))) < 1e-12);
assert(max(abs(D.Fitted + D.Residuals - y)) < 1e-12);
assert(isequal(size(D.KnotVectors), [K + 2 * m, q]) && all(isfinite(D.KnotVectors(:))));
assert(max(abs(D.Bandwidths ./ (1.06 * std(U, 1) .* f) - 1)) < 1e-12);
for k = 1:q
    assert(isequal(D.IndexQuantiles(:, k), ref_SampleQuantile(D.Index(:, k), n, [0.05 0.5 0.95], 3)));
    t = D.KnotVectors(:, k);
    assert(isequal(t, ref_knot_vector(D.Index(:, k), n, (1:K)' / (K + 1), K, m)));
end
% Spline links on the grid: basis of each link's knots times its coefficients.
c = out{2};
gamma = reshape(c(d * q + (1:(K + m) * q)), K + m, q);
for k = 1:q
    B = ref_BsplineMatrix(m, D.KnotVectors(:, k), K + 2 * m, grid(:, k), G);
    assert(max(abs(B * gamma(:, k) - D.SplineGrid(:, k))) < 1e-12);
end
% Knot selection: rows past K + 2m of the knots are NaN.
sel = args;
sel{4} = [1 2 6];
sel{5} = [p d m 6 q];
sel{11} = 1;
[again{:}] = kavrel(sel{:}, struct());
Ks = again{7};
assert(all(all(isnan(again{9}.KnotVectors(Ks + 2 * m + 1:end, :)))));
assert(all(all(isfinite(again{9}.KnotVectors(1:Ks + 2 * m, :)))));
assert(isempty(again{9}.ProfileScores) && size(again{9}.BootstrapLinks, 3) == 0);

% Profile scores against a Householder projection (qr) of the score columns.
A = zeros(n, q * (K + m));
S = zeros(n, q * (d + p));
for k = 1:q
    t = D.KnotVectors(:, k);
    A(:, (k - 1) * (K + m) + (1:K + m)) = ref_BsplineMatrix(m, t, K + 2 * m, U(:, k), n) .* repmat(W(:, k), 1, K + m);
    gd = (ref_BsplineDerivative(m, t, K + 2 * m, U(:, k), n, 1) * gamma(:, k)) .* W(:, k);
    S(:, (k - 1) * d + (1:d)) = X .* repmat(W(:, k), 1, d);
    S(:, d * q + (k - 1) * p + (1:p)) = Z .* repmat(gd, 1, p);
end
[Qa, unused] = qr(A, 0);
S = S - Qa * (Qa' * S);
assert(isequal(size(D.ProfileScores), size(S)));
rel = max(max(abs(D.ProfileScores' * D.ProfileScores - S' * S))) / max(max(abs(S' * S)));
assert(rel < 1e-8, 'profile cross-products differ by %g', rel);

% Refused options, by identifier.
bad = {
    struct('Bootstrap', -1)
    struct('Bootstrap', 2.5)
    struct('BootstrapSeed', -3)
    struct('BootstrapMultipliers', ones(n - 1, 2))
    struct('BootstrapMultipliers', [ones(n, 1), nan(n, 1)])
    struct('BootstrapMultipliers', ones(n, 3), 'Bootstrap', 2)
    struct('BootstrapMultipliers', ones(n, 0))
    struct('ProfileScores', 2)
    struct('IndexQuantiles', [0.5 1])
    struct('IndexQuantiles', 0)
    struct('IndexQuantiles', 'median')
    struct('Bands', 1)
    };
for i = 1:numel(bad)
    try
        [again{:}] = kavrel(args{:}, bad{i});
        error('test:noError', 'case %d: no error', i);
    catch err
        assert(strcmp(err.identifier, 'kavrel:badOption'), 'case %d: %s', i, err.identifier);
    end
end
end
