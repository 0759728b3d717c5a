function test_kavrel_multistart()
% The multistart search through the kavrel entry: the calls without it keep
% their bits, the answer is the one-start call from the reported start, the
% thread count changes nothing, output 9 describes the search, and every bad
% search option is refused by identifier.
here = fileparts(mfilename('fullpath'));
startDir = cd(tempdir());   % a help stub in the current folder would shadow the plug-in
restoreDir = onCleanup(@() cd(startDir));
addpath(here);

n = 150; p = 3; d = 1; q = 2;
s = mod((1:n)' * sqrt([2 3 5 7 11 13]), 1);
Z = 2 * s(:, 1:3) - 1; X = s(:, 4) - 0.5; W = [ones(n, 1), 0.5 + s(:, 5)];
U = Z * [2 1; 1 -2; 2 2] / 3;
y = X + sin(pi * U(:, 1)) + W(:, 2) .* (U(:, 2) + U(:, 2) .^ 2) + 0.1 * (s(:, 6) - 0.5);
data = [y X Z W];
theta0 = [1 1; 0.5 -0.5; 0 0.5];
grid = repmat(linspace(-0.8, 0.8, 7)', 1, q);
cand = [1 2 3 4];
tail = {[p d 4 4 q], [1 1], repmat((0.3:0.1:0.9)', 1, q), [7 2 2 2], 1e-6, 50};
call = @(t0, selectK, varargin) run_call(9, data, t0, grid, cand, tail{:}, selectK, 0, varargin{:});

% --- Calls without a start set: the same eight outputs with or without the
% options input and output 9, for both knot switches.
for selectK = [0 1]
    plain = run_call(8, data, theta0, grid, cand, tail{:}, selectK, 0);
    withOpts = run_call(8, data, theta0, grid, cand, tail{:}, selectK, 0, struct('Threads', 2));
    withDiag = call(theta0, selectK);
    given = call(zeros(p, q), selectK, struct('Starts', theta0));
    assert(isequal(plain, withOpts), 'options, selectK %d', selectK);
    assert(isequal(plain, withDiag(1:8)), 'diagnostics, selectK %d', selectK);
    assert(isequal(plain, given(1:8)), 'one given start, selectK %d', selectK);
    dg = withDiag{9};
    % The start is reported as used: in unit form.
    unit = theta0 ./ sqrt(sum(theta0 .* theta0, 1));
    assert(max(abs(dg.Starts(:) - unit(:))) < 1e-15 && isnan(dg.StartRss) && dg.Chosen == 1);
    assert(isequal(dg.FinalStart, dg.Starts) && any(strcmp(dg.Termination, {'tolerance', 'rejected'})));
    assert(isequal(size(dg.Bic), [numel(cand), selectK]) && isequal(dg.Knots, cand(:)));
end

% --- The built-in set: the answer is the one-start call from FinalStart, for
% any thread count, and output 9 describes the search.
for level = [1 2 3]
    one = call(theta0, 1, struct('StartLevel', level, 'Threads', 1));
    dg = one{9};
    S = size(dg.Starts, 3);
    sizes = [1 22 40];
    assert(S == sizes(level), 'level %d has %d starts', level, S);
    assert(size(dg.Starts, 1) == p && size(dg.Starts, 2) == q && numel(dg.StartRss) == S);
    % The one-start call from FinalStart at the chosen knot count.
    K = one{7};
    single = run_call(8, data, dg.FinalStart, grid, K, [p d 4 K q], tail{2:end}, 0, 0);
    L = q * (d + 4 + K);
    assert(isequal(one{1}, single{1}) && isequal(one{2}(1:L), single{2}(1:L)), 'level %d', level);
    assert(isequal(one(3:8), single(3:8)), 'level %d: not the one-start fit', level);
    % sigma2 = RSS / (n - q*(p + d + m + 2K)) of the same fit.
    assert(abs(dg.Rss - one{8} * (n - q * (p + d + 4 + 2 * one{7}))) <= 1e-9 * dg.Rss);
    for threads = [2 5]
        many = call(theta0, 1, struct('StartLevel', level, 'Threads', threads));
        % Everything but the report of the threads used is the same.
        assert(isequaln(one(1:8), many(1:8)), 'level %d: %d threads differ', level, threads);
        assert(isequaln(rmfield(one{9}, 'Resources'), rmfield(many{9}, 'Resources')), ...
               'level %d: output 9 on %d threads differs', level, threads);
        assert(one{9}.Resources.Threads == 1 && many{9}.Resources.Threads == threads && ...
               strcmp(many{9}.Resources.LimitedBy, 'request'), 'level %d: threads used', level);
    end
    % Fewer fits at once than threads: the same bits.
    capped = call(theta0, 1, struct('StartLevel', level, 'Threads', 5, 'FitsAtOnce', 2));
    assert(isequaln(one(1:8), capped(1:8)) && ...
           isequaln(rmfield(one{9}, 'Resources'), rmfield(capped{9}, 'Resources')), ...
           'level %d: FitsAtOnce 2 differs', level);
    if S > 1
        assert(all(isfinite(dg.StartRss)) && dg.ScreenKnots == cand(2));
        assert(isequal(sort(dg.Order), 1:p) && all(abs(dg.Sign) == 1));
        assert(dg.Refined(1) == dg.Chosen || dg.ChosenRefined > 1);
        assert(one{7} == cand(find(dg.Bic(:, dg.ChosenRefined) == min(dg.Bic(:, dg.ChosenRefined)), 1)));
        assert(all(dg.StartIterations >= 1) && iscellstr(dg.StartTermination));
    end
end

% Three screened fits are refined by default: the default call is the call
% with Refine 3, and not the one with Refine 1.
byDefault = call(theta0, 1, struct('StartLevel', 2));
three = call(theta0, 1, struct('StartLevel', 2, 'Refine', 3));
one = call(theta0, 1, struct('StartLevel', 2, 'Refine', 1));
assert(isequaln(byDefault, three), 'the default is not Refine 3');
assert(size(byDefault{9}.Bic, 2) == 3 && numel(byDefault{9}.Refined) == 3);
assert(size(one{9}.Bic, 2) == 1 && ~isequaln(byDefault{9}, one{9}));

% Given starts come first (in unit form), then the built-in set; a zero
% direction is refused.
starts = cat(3, 2 * theta0, theta0);   % a power-of-two multiple: the same unit form
both = call(zeros(p, q), 1, struct('Starts', starts, 'StartLevel', 1, 'Refine', 2));
dg = both{9};
assert(size(dg.Starts, 3) == 3 && isequal(dg.Starts(:, :, 1), dg.Starts(:, :, 2)));
assert(max(max(abs(dg.Starts(:, :, 2) - unit))) < 1e-15 && isfinite(dg.Rss));
assert_error('kavrel:badStarts', @() call(zeros(p, q), 1, struct('Starts', cat(3, zeros(p, q), theta0))));
% Fixed knots: the best screened start itself is refitted, nothing refined.
fixed = call(theta0, 0, struct('StartLevel', 2));
dg = fixed{9};
[~, best] = min(dg.StartRss);
assert(dg.Chosen == best && isempty(dg.Refined) && isequal(dg.FinalStart, dg.Screened(:, :, best)));
refit = call(dg.FinalStart, 0);
assert(isequal(fixed(1:8), refit(1:8)));
% The iteration limit is reported.
limited = run_call(9, data, theta0, grid, cand, tail{1:5}, 1, 1, 0, struct());
assert(strcmp(limited{9}.Termination, 'iterationLimit') && limited{9}.Iterations == 1);

% --- Bad search options, by identifier.
bad = {
    'kavrel:badStarts',  struct('Starts', ones(2, q))
    'kavrel:badStarts',  struct('Starts', ones(p, q + 1))
    'kavrel:badStarts',  struct('Starts', ones(p, q, 0))
    'kavrel:badStarts',  struct('Starts', [1 NaN; 1 1; 1 1])
    'kavrel:badStarts',  struct('Starts', cat(3, ones(p, q), [1 Inf; 1 1; 1 1]))
    'kavrel:badOption',  struct('Starts', single(ones(p, q)))
    'kavrel:badOption',  struct('Starts', complex(ones(p, q), 1))
    'kavrel:badOption',  struct('StartLevel', 4)
    'kavrel:badOption',  struct('StartLevel', 1.5)
    'kavrel:badOption',  struct('Refine', 0)
    'kavrel:badOption',  struct('Start', ones(p, q))
    };
for i = 1:size(bad, 1)
    assert_error(bad{i, 1}, @() run_call(9, data, theta0, grid, cand, tail{:}, 1, 0, bad{i, 2}));
end
assert_error('kavrel:outputCount', @() run_call(10, data, theta0, grid, cand, tail{:}, 1, 0));
% p = 0: no directions to start from.
assert_error('kavrel:badStarts', @() run_call(9, [y X W], zeros(0, q), grid, cand, ...
             [0 d 4 4 q], [1 1], tail{3:end}, 1, 0, struct('Starts', zeros(0, q))));

% --- A sample large enough for the rows of one fit to go in blocks on several
% threads: the single-start fit with its bootstrap bands, the search with one
% fit at a time, and the memory budget of a capped call lower.
nb = 40000;
sb = mod((1:nb)' * sqrt([2 3 5 7 11 13]), 1);
Zb = 2 * sb(:, 1:3) - 1; Xb = sb(:, 4) - 0.5; Wb = [ones(nb, 1), 0.5 + sb(:, 5)];
Ub = Zb * [2 1; 1 -2; 2 2] / 3;
yb = Xb + sin(pi * Ub(:, 1)) + Wb(:, 2) .* Ub(:, 2) + 0.1 * (sb(:, 6) - 0.5);
big = {[yb Xb Zb Wb], theta0, grid, 3, [p d 4 3 q], [1 1], repmat([1; 1.1; 1.2], 1, q), [3 1 1 0], 1e-6, 20, 0, 0};
ref = run_call(9, big{:}, struct('Threads', 1, 'Bootstrap', 3));
for opts = {struct('Threads', 4, 'Bootstrap', 3), ...
            struct('Threads', 4, 'FitsAtOnce', 1, 'Bootstrap', 3)}
    o = run_call(9, big{:}, opts{1});
    assert(isequaln(ref(1:8), o(1:8)), 'rows in blocks: outputs differ');
    assert(isequaln(ref{9}.BootstrapLinks, o{9}.BootstrapLinks), 'rows in blocks: bands differ');
end
small = struct('Threads', 8, 'MemoryLimit', 2e8);
% Eight fits at once do not fit under the limit: the budget runs fewer at
% once (the threads left over inside them), with the bits of one thread.
lowered = run_call(9, big{1}, theta0, grid, [2 3], [p d 4 3 q], big{6:10}, 1, 0, ...
                   setfield(small, 'StartLevel', 2));
alone = run_call(9, big{1}, theta0, grid, [2 3], [p d 4 3 q], big{6:10}, 1, 0, ...
                 struct('Threads', 1, 'StartLevel', 2));
used = lowered{9}.Resources;
assert(used.FitsAtOnce < 8 && used.MemoryBudget <= 2e8 && isequaln(lowered(1:8), alone(1:8)), ...
       'MemoryLimit: %d threads, %d fits at once', used.Threads, used.FitsAtOnce);
fits = run_call(9, big{1}, theta0, grid, [2 3], [p d 4 3 q], big{6:10}, 1, 0, ...
                setfield(setfield(small, 'StartLevel', 1), 'FitsAtOnce', 1));
assert(fits{7} == 2 || fits{7} == 3);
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
