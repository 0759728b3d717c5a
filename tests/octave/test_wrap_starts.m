function test_wrap_starts()
% The start set of kavrel_fit: levels and arrays reach the plug-in's search,
% the answer does not change with the order or signs of Z's columns, the
% iteration limit warns, and bad Starts are refused by identifier.
[restoreDir, y, X, Z, W, truth, n, data, p, q, d] = wrap_setup(300, 5);

% --- Levels and arrays: the search of the plug-in, recorded in fit.screen.
sizes = [1 22 40];
for level = 1:3
    fit = quiet_fit(y, X, Z, W, 'Starts', level, 'Knots', 1:4);
    S = size(fit.screen.candidates, 3);
    assert(S == sizes(level) && numel(fit.screen.rss) == S, 'level %d', level);
    assert(isequal(fit.options.Start, fit.screen.start) && fit.options.Starts == level);
    % The recorded start reproduces the fit as a one-start call at its knot count.
    out = cell(1, 8);
    [out{:}] = kavrel(wrap_scaled(fit, y, X, Z, W), fit.options.Start, zeros(1, q), fit.K, [p d 4 fit.K q], ones(1, q), ...
                      ones(1, q), [1 0 0 0], 1e-6, 50, 0, 0);
    assert(isequal(fit.theta(:), out{1}) && fit.K == out{7});
    assert(any(strcmp(fit.screen.termination, {'tolerance', 'rejected', 'iterationLimit'})));
    assert(fit.screen.iterations >= 1 && size(fit.screen.bic, 1) == 4);
end
def = kavrel_fit(y, X, Z, W, 'Standardise', false, 'Knots', 1:4);
assert(def.options.Starts == 2 && size(def.screen.candidates, 3) == 22);
assert(max(abs(def.theta(:) - truth.theta(:))) < 0.05);

% An array of starts is scaled to unit columns; the data-driven start of
% level 1 as an array gives the level-1 fit.
level1 = quiet_fit(y, X, Z, W, 'Starts', 1, 'Knots', 1:4);
given = quiet_fit(y, X, Z, W, 'Starts', 3 * level1.screen.candidates, 'Knots', 1:4);
assert(max(abs(given.screen.candidates(:) - level1.screen.candidates(:))) < 1e-15);
assert(max(abs(given.theta(:) - level1.theta(:))) < 1e-12);
two = cat(3, -truth.theta, [1 0; 0 1; 0 0]);
fit = quiet_fit(y, X, Z, W, 'Starts', two, 'Knots', 2);
assert(isequal(fit.screen.candidates(:, :, 1), truth.theta) && isempty(fit.screen.refined));
% Start takes the place of Starts.
fit = quiet_fit(y, X, Z, W, 'Start', truth.theta, 'Starts', 3, 'Knots', 2);
assert(size(fit.screen.candidates, 3) == 1 && isequal(fit.options.Start, truth.theta));

% --- Column order and signs of Z: the same optimum, the direction mapped
% back (sums to 1e-9 relative, directions to 1e-6; not bit for bit, since the
% data-driven start and every sum change their rounding).
orders = {
    [1 2 3], [1 -1 1]
    [2 1 3], [1 1 1]
    [3 1 2], [1 1 1]
    [3 2 1], [-1 1 -1]
    [2 3 1], [-1 -1 -1]
    [1 3 2], [1 1 -1]
    };
ref = kavrel_fit(y, X, Z, W, 'Standardise', false);
for i = 1:size(orders, 1)
    [perm, sgn] = orders{i, :};
    Zi = Z(:, perm) .* repmat(sgn, n, 1);
    fi = kavrel_fit(y, X, Zi, W, 'Standardise', false);
    assert(fi.K == ref.K, 'order %d: K %d against %d', i, fi.K, ref.K);
    assert(abs(fi.rss - ref.rss) <= 1e-9 * ref.rss, 'order %d: rss', i);
    back = zeros(p, q);
    back(perm, :) = fi.theta .* repmat(sgn(:), 1, q);
    back = back .* repmat(sign(back(1, :)), p, 1);
    assert(max(abs(back(:) - ref.theta(:))) < 1e-6, 'order %d: theta', i);
end

% --- The iteration limit warns with an identifier; a converged fit does not.
lastwarn('', '');
fit = kavrel_fit(y, X, Z, W, 'Standardise', false, 'MaxIterations', 1, 'Knots', 2);
[~, id] = lastwarn();
assert(strcmp(id, 'kavrel:fit:notConverged') && strcmp(fit.screen.termination, 'iterationLimit'));
lastwarn('', '');
fit = kavrel_fit(y, X, Z, W, 'Standardise', false, 'Knots', 2);
[~, id] = lastwarn();
assert(isempty(id) && ~strcmp(fit.screen.termination, 'iterationLimit'));

% --- Bad Starts.
bad = {0, 4, 1.5, -1, NaN, ones(p, q + 1), ones(p + 1, q), ones(p, q, 2) * NaN, ...
       cat(3, ones(p, q), [zeros(p, 1), ones(p, 1)]), 'two', ones(p, q) * 1i, []};
for i = 1:numel(bad)
    try
        kavrel_fit(y, X, Z, W, 'Standardise', false, 'Starts', bad{i});
        error('Starts case %d was accepted', i);
    catch err
        assert(strcmp(err.identifier, 'kavrel:fit:badStarts'), 'case %d: %s', i, err.identifier);
    end
end
clear restoreDir;
end

function fit = quiet_fit(varargin)
% kavrel_fit without the iteration-limit warning (the search is the subject here).
state = warning('off', 'kavrel:fit:notConverged');
restore = onCleanup(@() warning(state));
fit = kavrel_fit(varargin{:}, 'Standardise', false);
end
