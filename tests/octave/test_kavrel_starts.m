function test_kavrel_starts()
% Every start, from any input, is normalised before use: outputs 1-8 do not
% depend on output 9, on the scale of a start (tiny and huge ones included) or
% on its sign; a zero direction is refused by identifier in both plug-ins; the
% reported final start reproduces the fit and the new-row links at the data's
% own rows equal output 3 with those rows as the grid.
here = fileparts(mfilename('fullpath'));
startDir = cd(tempdir());   % a help stub in the current folder would shadow the plug-in
restoreDir = onCleanup(@() cd(startDir));
addpath(here);

n = 150; d = 1; q = 2;
s = mod((1:n)' * sqrt([2 3 5 7 11 13]), 1);
Z3 = 2 * s(:, 1:3) - 1; X = s(:, 4) - 0.5; W = [ones(n, 1), 0.5 + s(:, 5)];
U = Z3 * [2 1; 1 -2; 2 2] / 3;
y = X + sin(pi * U(:, 1)) + W(:, 2) .* (U(:, 2) + U(:, 2) .^ 2) + 0.1 * (s(:, 6) - 0.5);
cand = [1 2 3 4];
R = repmat((0.3:0.1:0.9)', 1, q);

% Cases: p, a start (p x q), and the start it must behave like.
v = [1 1; 0.5 -0.5; 0 0.5];
vu = v ./ sqrt(sum(v .* v, 1));
cases = {
    1, [5 5],              [1 1]
    1, [-1 -1],            [1 1]
    1, [1e-200 -3e250],    [1 1]
    3, vu,                 vu
    3, v,                  vu
    3, -v,                 vu
    3, 2 ^ 600 * v,        vu
    3, 2 ^ -1000 * v,      vu
    3, 2 ^ -1070 * v,      vu
    3, 1e200 * v,          vu
    3, [0 0; 1 1; 0 0],    [0 0; 1 1; 0 0]
    3, [0 0; 2 0; 0 3],    [0 0; -1 0; 0 -1]
    };
for i = 1:size(cases, 1)
    p = cases{i, 1};
    data = [y X Z3(:, 1:p) W];
    grid = repmat(linspace(-0.8, 0.8, 7)', 1, q);
    tail = {grid, cand, [p d 4 3 q], [1 1], R, [7 2 2 2], 1e-6, 50};
    for selectK = [0 1]
        for selectH = [0 1]
            args = {data, cases{i, 2}, tail{:}, selectK, selectH};
            eight = run_call(8, args{:});
            nine = run_call(9, args{:});
            viaStarts = run_call(8, data, zeros(p, q), tail{:}, selectK, selectH, ...
                                 struct('Starts', cases{i, 2}));
            msg = sprintf('case %d, selectK %d, selectH %d', i, selectK, selectH);
            assert(isequaln(eight, nine(1:8)), '%s: output 9 changes outputs 1-8', msg);
            assert(isequaln(eight, viaStarts), '%s: Starts differs from theta0', msg);
            th = reshape(eight{1}, p, q);
            assert(all(abs(sum(th .* th, 1) - 1) < 1e-14) && all(th(1, :) >= 0), '%s', msg);
            % The same fit as from the unit start it stands for (to rounding:
            % the scaled start normalises to within an ulp of it).
            unit = run_call(8, data, cases{i, 3}, tail{:}, selectK, selectH);
            assert(max(abs(unit{1} - eight{1})) < 1e-8 && abs(unit{8} - eight{8}) < 1e-8 * unit{8}, ...
                   '%s: not the fit from the unit start', msg);
            % The final start reproduces the fit with the knot count fixed.
            dg = nine{9};
            K = nine{7};
            again = run_call(8, data, dg.FinalStart, grid, K, [p d 4 K q], tail{4:end}, 0, selectH);
            L = q * (d + 4 + K);
            assert(isequal(again{1}, nine{1}) && isequal(again{2}(1:L), nine{2}(1:L)) && ...
                   isequaln(again(3:8), nine(3:8)), '%s: FinalStart does not reproduce the fit', msg);
        end
    end
    % The links at the data's own rows equal output 3 with those rows as the grid.
    rows = [X Z3(:, 1:p) W];
    withRows = run_call(9, data, cases{i, 2}, tail{:}, 0, 0, struct('NewRows', rows));
    dg = withRows{9};
    asGrid = run_call(8, data, cases{i, 2}, dg.Index, tail{2:end}, 0, 0);
    ok = dg.NewStatus == 0;
    assert(all(ok(:)) && isequal(dg.NewLinks(ok), asGrid{3}(ok)), ...
           'case %d: NewLinks differ from output 3 at the data rows', i);
end

% A zero direction, by identifier, wherever it comes from; with Starts or a
% built-in set theta0 is not read and may be anything.
p = 3;
data = [y X Z3 W];
grid = repmat(linspace(-0.8, 0.8, 7)', 1, q);
tail = {grid, cand, [p d 4 3 q], [1 1], R, [7 2 2 2], 1e-6, 50, 0, 0};
assert_error('kavrel:badStarts', @() run_call(8, data, [v(:, 1), zeros(p, 1)], tail{:}));
assert_error('kavrel:badStarts', @() run_call(9, data, [v(:, 1), zeros(p, 1)], tail{:}));
assert_error('kavrel:badStarts', @() run_call(8, data, v, tail{:}, ...
                                            struct('Starts', cat(3, v, [zeros(p, 1), v(:, 2)]))));
assert(numel(run_call(8, data, zeros(p, q), tail{:}, struct('Starts', v))) == 8);
assert(numel(run_call(8, data, zeros(p, q), tail{:}, struct('StartLevel', 1))) == 8);

% zelmor: the same answers from a start and any positive multiple or sign
% change of it, a zero direction refused.
[zdata, ztheta] = zelmor_fixture_data(40);
zR = (0.5 + 0.15 * (0:7)') * [1 1];
zargs = {[1 2 3], [2 0 0 1 2 1], 4, 2, [0.3 0.35], zR, [8 2 2 2]};
zu = ztheta ./ sqrt(sum(ztheta .* ztheta, 1));
base = zelmor(zdata, zu, zargs{:});
for scale = {[1 1], [-1 1], [2 ^ 600 2 ^ -1000], [1e200 1e-200], [2 ^ -1070 3]}
    t0 = ztheta .* scale{1};
    res = zelmor(zdata, t0, zargs{:});
    assert(max(abs(res - base)) < 1e-10 * max(abs(base)), 'zelmor start scaled by %g %g', scale{1});
    [r1, b1] = zelmor(zdata, t0, zargs{:}, 0, 0, 0, 2);
    [r2, b2] = zelmor(zdata, 2 * t0, zargs{:}, 0, 0, 0, 2);
    assert(isequal(r1, res, r2) && isequal(b1, b2), 'zelmor bootstrap from a scaled start');
end
assert_error('zelmor:badStarts', @() zelmor(zdata, [ztheta(:, 1), [0; 0]], zargs{:}));
clear restoreDir;
end

function out = run_call(count, varargin)
out = cell(1, count);
[out{:}] = kavrel(varargin{:});
end

function assert_error(id, f)
try
    f();
catch err
    assert(strcmp(err.identifier, id), 'expected %s, got %s: %s', id, err.identifier, err.message);
    return;
end
error('expected error %s, none raised', id);
end
