function test_least_squares_counts()
% Counts that cannot give a least-squares answer are refused by both
% plug-ins: more design columns (q blocks of d linear and K + m spline
% columns) than observations, spline orders above 12, a fitted index with
% fewer distinct values than its spline has coefficients (discrete Z). At
% every accepted order and knot count the residual sum is not above a nested
% fit's (fewer knots, lower order, the cubic).
here = fileparts(mfilename('fullpath'));
startDir = cd(tempdir());   % a help stub in the current folder would shadow the plug-in
restoreDir = onCleanup(@() cd(startDir));
addpath(here);

% K = 3, m = 4, q = 2, d = 1: 16 columns.
for n = [15 16]
    [data, theta0] = zelmor_fixture_data(n);
    R = (0.5 + 0.15 * (0:7)') * [1 1];
    grid = repmat(linspace(0.2, 0.8, 5)', 1, 2);
    kargs = {data, theta0, grid, 3, [2 1 4 3 2], [1 1], R, [8 2 2 2]};
    zargs = {data, theta0, 3, [2 0 0 1 2 1], 4, 3, [0.3 0.35], R, [8 2 2 2]};
    kid = call_error('kavrel', kargs);
    zid = call_error('zelmor', zargs);
    kidSelect = call_error('kavrel', [kargs, {1e-6, 50, 1, 0}]);
    if n == 15
        assert(strcmp(kid, 'kavrel:tooManyCoefficients') && strcmp(zid, 'zelmor:tooManyCoefficients'));
        assert(strcmp(kidSelect, 'kavrel:tooManyCoefficients'));
    else
        assert(isempty(kid) && isempty(zid) && isempty(kidSelect), '%s %s %s', kid, zid, kidSelect);
    end
end

% Orders and knot counts: p = 1, so the direction is fixed and the spline
% spaces nest exactly (K = 0 in 1 in 3 in 7 at quantile knots; every order
% m >= 4 holds the cubics; at K = 0 order m holds order m - 1). Index
% samples of several shapes.
n = 200; i = (1:n)';
u = mod(i * 0.6180339887498949, 1) + 1e-9;
shapes = {2 * u - 1, (2 * u - 1) .^ 3, exp(4 * u), 1e3 + u, -log(u)};
orders = 2:12;
knots = [0 1 3 7];
for sI = 1:numel(shapes)
    z = shapes{sI};
    y = sin(2 * z / max(abs(z))) + 0.5 * cos(1.3 * i) + 0.2 * sin(2.1 * i);
    data = [y cos(1.3 * i) z ones(n, 1)];
    rss = zeros(numel(knots), numel(orders));
    for a = 1:numel(knots)
        for b = 1:numel(orders)
            K = knots(a); m = orders(b);
            out = cell(1, 9);
            [out{:}] = kavrel(data, 1, 0.5, K, [1 1 m K 1], 1, ones(7, 1), [7 2 2 2], 1e-6, 50, 0, 0);
            rss(a, b) = out{9}.Rss;
        end
    end
    slack = 1 + 1e-9;
    cubic = rss(1, orders == 4);
    high = rss(:, orders >= 4);
    assert(all(high(:) <= cubic * slack), 'shape %d: above the cubic fit', sI);
    assert(all(diff(rss(1, :)) <= 1e-9 * rss(1, 1:end - 1)), 'shape %d: above the lower order', sI);
    assert(all(all(diff(rss, 1, 1) <= 1e-9 * rss(1:end - 1, :))), 'shape %d: above fewer knots', sI);
    % The test statistic's alternative at the same counts agrees with it.
    r = zelmor(data, 1, 3, [1 1 0 1 1 1], 12, 3, 0.3, ones(8, 1), [8 2 2 2]);
    assert(all(isfinite(r)) && r(2) <= sum(y .* y), 'shape %d: zelmor at order 12', sI);
end
% Order 13 is refused by both plug-ins, by identifier.
assert(strcmp(call_error('kavrel', {data, 1, 0.5, 3, [1 1 13 3 1], 1, ones(7, 1), [7 2 2 2]}), ...
              'kavrel:badOrder'));
assert(strcmp(call_error('zelmor', {data, 1, 3, [1 1 0 1 1 1], 13, 3, 0.3, ones(8, 1), [8 2 2 2]}), ...
              'zelmor:badOrder'));

% Discrete Z: 9 distinct rows pass the entry's row count, but the fitted
% direction of link 1 gives its index 5 distinct values, fewer than K + m = 7:
% refused naming the link and the fix; with fewer knots the fit runs.
n = 120; i = (1:n)';
z1 = mod(i, 3) / 2; z2 = mod(floor(i / 3), 3) / 2; x = cos(1.3 * i);
w = 0.5 + mod(i * 0.7320508075688772, 1);
y = (0.5 * x + sin(3 * (0.8 * z1 + 0.6 * z2))) + w .* (-0.4 * x + 2 * (0.6 * z1 + 0.8 * z2) .^ 2) + ...
    0.2 * sin(2.1 * i);
data = [y x z1 z2 ones(n, 1) w];
R = (0.5 + 0.15 * (0:7)') * [1 1];
grid = repmat(linspace(0.2, 0.8, 5)', 1, 2);
t0 = [0.7 0.5; 0.7 0.8];
[id, message] = call_error('kavrel', {data, t0, grid, 3, [2 1 4 3 2], [1 1], R, [8 2 2 2]});
assert(strcmp(id, 'kavrel:unidentified') && ~isempty(strfind(message, 'link 1')) && ...
       ~isempty(strfind(message, 'fewer knots')), '%s: %s', id, message);
[id, message] = call_error('zelmor', {data, t0, 3, [2 1 0 1 2 1], 4, 3, [0.3 0.35], R, [8 2 2 2]});
assert(strcmp(id, 'zelmor:unidentified') && ~isempty(strfind(message, 'link 1')), '%s: %s', id, message);
est = kavrel(data, t0, grid, 1, [2 1 4 1 2], [1 1], R, [8 2 2 2]);
assert(all(isfinite(est)));
clear restoreDir;
end
