function counts = fuzz_calls(target, seed, first, last, progressFile, anomalyFile)
%FUZZ_CALLS  Seeded mutations of valid calls to a plug-in or a wrapper.
%   counts = fuzz_calls(target, seed, first, last, progressFile, anomalyFile)
%   makes calls first..last of the stream `seed` to target ('kavrel',
%   'zelmor', 'kavrel_fit' or 'zelmor_test'). Call i is a valid call with one
%   to three mutations drawn from a generator seeded with (seed, i) alone, so
%   any call can be replayed by itself. Before call i "B i" is appended to
%   progressFile (a watchdog reads it to find slow, hung or crashed calls).
%   Each call must return or raise an error whose identifier belongs to us
%   (<plugin>:<reason> for the entries, <component>:<reason> for the
%   wrappers) and must leave its inputs as they were; every call that does
%   not is written to anomalyFile with its number and what happened.
%   A call that returns must also give what every sound answer gives
%   (check_properties below: unit directions with a non-negative first
%   entry, outputs 1-8 (zelmor: 1-2) the same with and without the
%   diagnostics output, non-negative sums, a least-squares fit's residual
%   sum (kavrel's spline fit, zelmor's spline statistic) not above the sum
%   of squares of y, p-values in [1/(B+1), 1] or NaN, the same bits
%   for 1 and 4 threads); each failing property is written to anomalyFile
%   as "property <name>: ..." and counted like a crash.
%   counts: [returned, identified errors, unidentified errors, changed inputs,
%   property failures], also appended to progressFile as "S ..." every 1000
%   calls and at the end, whose last line is then "DONE".

% The entries raise <plugin>:<reason>; the wrappers kavrel:..., zelmor:...
% or their own <function>:<reason>, never a host identifier (Octave:...).
if strcmp(target, 'kavrel') || strcmp(target, 'zelmor')
    ownId = ['^' target ':[A-Za-z]+$'];
    mostOutputs = 10;   % beyond what the entries return: they must refuse
else
    ownId = '^(kavrel|zelmor)[A-Za-z_]*(:[A-Za-z]+)+$';
    mostOutputs = nargout(target);
end
counts = zeros(1, 5);
fixture = make_fixture();
for i = first:last
    fid = fopen(progressFile, 'a');
    fprintf(fid, 'B %d\n', i);
    fclose(fid);
    state = mod(seed * 7919 + i * 104729, 2147483646) + 1;
    [args, nout, state] = base_call(target, fixture, state);
    try
        [args, nout, what] = mutate(args, nout, mostOutputs, state);
    catch
        what = 'no mutation';
    end
    kept = deep_copy(args);
    outcome = 0;
    message = '';
    try
        outs = cell(1, nout);
        if nout == 0
            feval(target, args{:});
        else
            [outs{:}] = feval(target, args{:});
        end
        outcome = 1;
    catch err
        if ~isempty(regexp(err.identifier, ownId, 'once'))
            outcome = 2;
        else
            outcome = 3;
            message = sprintf('%s | %s', err.identifier, err.message);
        end
    end
    counts(outcome) = counts(outcome) + 1;
    if ~isequaln(kept, args)
        counts(4) = counts(4) + 1;
        note(anomalyFile, target, seed, i, 'changed input', what);
    end
    if outcome == 3
        note(anomalyFile, target, seed, i, ['no identifier: ' message], what);
    end
    if outcome == 1
        failures = check_properties(target, kept, outs, nout);
        for f = 1:numel(failures)
            counts(5) = counts(5) + 1;
            note(anomalyFile, target, seed, i, ['property ' failures{f}], what);
        end
    end
    if mod(i - first + 1, 1000) == 0
        fid = fopen(progressFile, 'a');
        fprintf(fid, 'S %d %d %d %d %d\n', counts);
        fclose(fid);
    end
end
fid = fopen(progressFile, 'a');
fprintf(fid, 'S %d %d %d %d %d\nDONE\n', counts);
fclose(fid);
end

function note(file, target, seed, i, what, mutation)
fid = fopen(file, 'a');
fprintf(fid, '%s seed %d call %d: %s [%s]\n', target, seed, i, strrep(what, sprintf('\n'), ' '), ...
        mutation);
fclose(fid);
end

% ---- generator: Park-Miller, exact in doubles ----
function [u, state] = uniform(state)
state = mod(16807 * state, 2147483647);
u = state / 2147483647;
end

function [k, state] = pick(count, state)
[u, state] = uniform(state);
k = min(count, 1 + floor(u * count));
end

% ---- the valid calls ----
function f = make_fixture()
n = 60;
i = (1:n)';
z1 = mod(i * 0.6180339887498949, 1);
z2 = mod(i * 0.4142135623730951, 1);
x = cos(1.3 * i);
w = 0.5 + mod(i * 0.7320508075688772, 1);
y = (0.5 * x + sin(3 * (0.8 * z1 + 0.6 * z2))) + w .* (-0.4 * x + 2 * (0.6 * z1 + 0.8 * z2) .^ 2) ...
    + 0.2 * sin(2.1 * i);
f.y = y; f.X = x; f.Z = [z1 z2]; f.W = [ones(n, 1) w];
f.data = [y x z1 z2 ones(n, 1) w];
f.theta0 = [0.7 0.5; 0.7 0.8];
f.R = (0.4 + 0.1 * (0:7)') * [1 1];
f.grid = repmat(linspace(0.2, 0.8, 5)', 1, 2);
end

function [args, nout, state] = base_call(target, f, state)
[k, state] = pick(4, state);
switch target
    case 'kavrel'
        args = {f.data, f.theta0, f.grid, [2 3], [2 1 4 3 2], [1 1], f.R, [8 2 2 2], 1e-6, 20, ...
                double(k >= 3), double(mod(k, 2) == 0)};
        nout = 8;
        if k == 4
            % The optional features: search starts, bands bootstrap, scores,
            % quantiles and new rows, with the diagnostics output.
            args{end + 1} = struct('Threads', 2, 'StartLevel', 1, 'Bootstrap', 2, ...
                                   'ProfileScores', 1, 'IndexQuantiles', [0.1 0.9], ...
                                   'NewRows', f.data(1:4, 2:end));
            nout = 9;
        end
    case 'zelmor'
        args = {f.data, f.theta0, [1 2 3], [2 0 0 1 2 1], 4, 2, [0.3 0.35], f.R, [8 2 2 2], ...
                0, double(k == 2), mod(k, 3), 3, 1e-6, 20, mod(k, 3), []};
        nout = 2;
        if k == 4
            args{end + 1} = struct('Threads', 2, 'FirstReplicate', 5, 'Trim', 1, ...
                                   'ReplicateKnots', 1);
            nout = 3;
        end
    case 'kavrel_fit'
        args = {f.y, f.X, f.Z, f.W, 'Knots', 3, 'Start', f.theta0};
        if k >= 3
            args = [args, {'Bandwidth', 'search'}];
        end
        nout = 1;
    otherwise
        args = {f.y, f.X, f.Z, f.W, 'Knots', 2, 'Start', f.theta0, 'Bootstrap', 3};
        nout = 1;
end
end

% ---- mutations ----
function v = pool_value(k)
values = {[], NaN, Inf, -Inf, 0, -0, -1, 0.5, 1, 2, 3, 7.9, 100, 1e9, 2^31, -2^31 - 1, 3e9, ...
          1e300, -1e300, realmin, eps, 'abc', '', {1}, struct('a', 1), true, int32(3), ...
          single(2), 1 + 2i, sparse(1), zeros(0, 3), ones(3, 0), ones(3, 3), -ones(2, 2), ...
          struct(), 1:5, (1:5)', NaN(2, 2), uint8(200), 'Threads'};
v = values{min(k, numel(values))};
end

function n = pool_size()
n = 40;
end

function [args, nout, what] = mutate(args, nout, mostOutputs, state)
[count, state] = pick(3, state);
what = '';
for t = 1:count
    [op, state] = pick(8, state);
    [a, state] = pick(numel(args) + 1, state);
    a = max(1, min(a, numel(args)));
    if isempty(args)
        args = {[]};
    end
    [v, state] = pick(pool_size(), state);
    switch op
        case 1  % replace an input by a pool value
            args{a} = pool_value(v);
            what = sprintf('%s in%d=v%d;', what, a, v);
        case 2  % one element of a numeric input
            if isnumeric(args{a}) && ~isempty(args{a}) && ~issparse(args{a})
                [e, state] = pick(numel(args{a}), state);
                value = pool_value(v);
                if isnumeric(value) && isscalar(value) && isreal(value)
                    args{a}(e) = double(value);
                    what = sprintf('%s in%d(%d)=v%d;', what, a, e, v);
                end
            end
        case 3  % shape: fewer rows, a row vector, the transpose, one element
            if isnumeric(args{a}) && ~isempty(args{a})
                [s, state] = pick(4, state);
                x = args{a};
                if s == 1
                    x = x(1:max(0, size(x, 1) - v), :);
                elseif s == 2
                    x = x(:)';
                elseif s == 3
                    x = x';
                else
                    x = x(1);
                end
                args{a} = x;
                what = sprintf('%s in%d shape%d/%d;', what, a, s, v);
            end
        case 4  % fewer or more inputs
            [c, state] = pick(numel(args) + 3, state);
            if c <= numel(args)
                args = args(1:c - 1);
            else
                args{end + 1} = pool_value(v);
            end
            what = sprintf('%s nin%d;', what, numel(args));
        case 5  % how many outputs
            [nout, state] = pick(mostOutputs + 1, state);
            nout = nout - 1;
            what = sprintf('%s nout%d;', what, nout);
        case 6  % the options struct or a name-value pair
            names = {'Threads', 'MemoryLimit', 'FirstReplicate', 'Knots', 'Order', 'Grid', ...
                     'Bandwidth', 'Factor', 'Window', 'BiasTerms', 'Tolerance', 'Level', ...
                     'Bootstrap', 'Missing', 'Names', 'Bogus', 'Starts', 'StartLevel', ...
                     'Refine', 'BootstrapSeed', 'BootstrapMultipliers', 'ProfileScores', ...
                     'IndexQuantiles', 'NewRows', 'Trim', 'Bands', 'BandReplicates', ...
                     'Covariance', 'Seed', 'Replicates', 'Display', 'Statistic', ...
                     'Residuals', 'Fallback', 'FitsAtOnce', 'Leverage', 'KernelSums', ...
                     'Search', 'ReplicateKnots', 'KnotChoice'};
            [nm, state] = pick(numel(names), state);
            if isstruct(args{end}) && numel(args{end}) == 1
                args{end}.(names{nm}) = pool_value(v);
            elseif ischar(args{end}) || iscell(args{1}) || numel(args) <= 4 || isvector(args{1})
                args = [args, {names{nm}, pool_value(v)}];
            else
                args{end + 1} = struct(names{nm}, pool_value(v));
            end
            what = sprintf('%s opt %s=v%d;', what, names{nm}, v);
        case 7  % a column of the data scaled, shifted, constant or zero
            if isnumeric(args{1}) && ~isempty(args{1}) && isreal(args{1}) && ~issparse(args{1})
                x = double(args{1});
                [col, state] = pick(size(x, 2), state);
                [s, state] = pick(5, state);
                scale = [1e-9, 1e9, 0, 1, NaN];
                if s == 4
                    x(:, col) = x(:, col) + 1e8;
                else
                    x(:, col) = x(:, col) * scale(s);
                end
                args{1} = x;
                what = sprintf('%s data col%d op%d;', what, col, s);
            end
        otherwise  % repeated rows of the data (up to 200)
            if isnumeric(args{1}) && size(args{1}, 1) > 0 && size(args{1}, 1) <= 100
                args{1} = [args{1}; args{1}(1:min(end, v), :)];
                what = sprintf('%s data +%d rows;', what, v);
            end
    end
end
end

% A copy that shares no data with x, so that a write into x shows.
function y = deep_copy(x)
if iscell(x)
    y = cell(size(x));
    for k = 1:numel(x)
        y{k} = deep_copy(x{k});
    end
elseif isstruct(x)
    y = x;
    names = fieldnames(x);
    for e = 1:numel(x)
        for k = 1:numel(names)
            y(e).(names{k}) = deep_copy(x(e).(names{k}));
        end
    end
elseif (isnumeric(x) || islogical(x) || ischar(x)) && ~isempty(x)
    y = x;
    y(1) = x(1);  % forces a private copy
else
    y = x;
end
end

% ---- properties of every sound answer ----
function failures = check_properties(target, args, outs, nout)
% The properties a returned call fails, each as '<name>: <detail>'.
failures = {};
try
    switch target
        case 'kavrel'
            failures = kavrel_properties(args, outs, nout);
        case 'zelmor'
            failures = zelmor_properties(args, outs, nout);
        case 'kavrel_fit'
            if nout >= 1 && isstruct(outs{1}) && isfield(outs{1}, 'theta')
                failures = direction_failures(outs{1}.theta, 'kavrel_fit theta');
            end
        otherwise
            if nout >= 1 && isstruct(outs{1}) && isfield(outs{1}, 'pvalue')
                failures = pvalue_failures(outs{1});
            end
    end
catch err
    failures{end + 1} = sprintf('checkFailed: %s | %s', err.identifier, err.message);
end
end

function failures = kavrel_properties(args, outs, nout)
failures = {};
dims = args{5};
p = fix(dims(1));
q = fix(dims(5));
y = args{1}(:, 1);
if nout >= 1
    failures = direction_failures(reshape(outs{1}(1:p * q), p, q), 'theta');
end
if nout >= 8 && ~(isnan(outs{8}) || outs{8} >= 0)
    failures{end + 1} = sprintf('sigma2Negative: %.17g', outs{8});
end
if nout >= 6 && any(outs{6}(:) < 0)
    failures{end + 1} = sprintf('varianceNegative: %.17g', min(outs{6}(:)));
end
% Outputs 1-8 with and without output 9; the fit's residual sum from output 9.
full = outs;
if nout < 9
    full = recall('kavrel', args, 9, {});
end
if ~isempty(full)
    m = min(max(nout, 1), 8);
    if nout >= 1 && nout < 9 && ~isequaln(full(1:m), outs(1:m))
        failures{end + 1} = sprintf('diagnosticsChangeOutputs: outputs 1-%d differ with output 9', m);
    end
    failures = [failures, rss_failures(full{9}.Rss, y, 'rss')];
end
failures = [failures, thread_failures('kavrel', args, nout, 13, {1e-6, 50, 0, 0})];
end

function failures = zelmor_properties(args, outs, nout)
failures = {};
y = args{1}(:, 1);
% The spline statistic's sums are least-squares sums (a zero fit is one of
% the candidates); the kernel statistic's are not, so only their sign is checked.
spline = numel(args) >= 18 && isstruct(args{18}) && isfield(args{18}, 'Statistic') && ...
         isequal(args{18}.Statistic, 1);
if nout >= 1
    res = outs{1};
    if spline
        failures = [failures, rss_failures(res(1), y, 'rss0'), rss_failures(res(2), y, 'rss1')];
    elseif any(res < 0)
        failures{end + 1} = sprintf('rssNegative: [%.17g %.17g]', res(1), res(2));
    end
end
if nout >= 2 && any(outs{2}(:) < 0)
    failures{end + 1} = sprintf('bootstrapSumNegative: %.17g', min(outs{2}(:)));
end
% Outputs 1-2 with and without output 3 (which needs the options input).
if nout < 3
    full = recall('zelmor', pad(args, 18, {0, 0, 0, 0, 1e-6, 50, 0, []}), 3, {});
    m = max(nout, 1);
    if nout >= 1 && ~isempty(full) && ~isequaln(full(1:m), outs(1:m))
        failures{end + 1} = sprintf('diagnosticsChangeOutputs: outputs 1-%d differ with output 3', m);
    end
end
failures = [failures, thread_failures('zelmor', args, nout, 18, {0, 0, 0, 0, 1e-6, 50, 0, []})];
end

function failures = direction_failures(theta, what)
% Each finite column of unit length with a non-negative first entry.
failures = {};
for k = 1:size(theta, 2)
    col = theta(:, k);
    if all(isnan(col))
        continue;
    end
    len = sqrt(sum(col .^ 2));
    if ~all(isfinite(col)) || abs(len - 1) > 1e-9 || col(1) < 0
        failures{end + 1} = sprintf('unitDirection: %s column %d = [%s], length %.17g', what, k, ...
                                    sprintf(' %.17g', col), len); %#ok<AGROW>
    end
end
end

function failures = rss_failures(rss, y, what)
% Non-negative or NaN, and not above the sum of squares of y.
failures = {};
yy = sum(y .^ 2);
if ~(isnan(rss) || rss >= 0)
    failures{end + 1} = sprintf('%sNegative: %.17g', what, rss);
elseif isfinite(yy) && rss > yy * (1 + 1e-9)
    failures{end + 1} = sprintf('%sAboveSumY2: %.17g > sum(y.^2) = %.17g', what, rss, yy);
end
end

function failures = pvalue_failures(res)
failures = {};
if ~isfield(res, 'B') || isnan(res.pvalue)
    return;
end
least = 1 / (res.B + 1);
if ~(res.pvalue >= least * (1 - 1e-12) && res.pvalue <= 1)
    failures{end + 1} = sprintf('pvalueRange: p = %.17g with B = %d', res.pvalue, res.B);
end
end

function failures = thread_failures(plugin, args, nout, position, defaults)
% The same bits with Threads 1 and Threads 4.
failures = {};
padded = pad(args, position, defaults);
m = max(nout, 1);
one = recall(plugin, padded, m, {'Threads', 1});
four = recall(plugin, padded, m, {'Threads', 4});
if ~isempty(one) && ~isempty(four) && ~isequaln(without_resources(one), without_resources(four))
    failures{end + 1} = sprintf('threads: %d outputs differ between 1 and 4 threads', m);
end
end

function outs = without_resources(outs)
% The outputs without the diagnostics' report of the threads a call ran on
% (field Resources of kavrel's output 9 and zelmor's output 3).
for k = 1:numel(outs)
    if isstruct(outs{k}) && isfield(outs{k}, 'Resources')
        outs{k} = rmfield(outs{k}, 'Resources');
    end
end
end

function args = pad(args, position, defaults)
% The positional inputs before `position` filled with their defaults and an
% options struct at `position` (the call's own when it has one).
first = position - numel(defaults);
for k = numel(args) + 1:position - 1
    args{k} = defaults{k - first + 1};
end
if numel(args) < position
    args{position} = struct();
end
end

function outs = recall(plugin, args, nout, option)
% The outputs of the call again (with option{1} set to option{2} in its
% options struct), or {} when it raises: the first call's identifier is
% what the fuzzer judges, and a limit (memory, threads) may refuse the other.
if ~isempty(option)
    args{end}.(option{1}) = option{2};
end
outs = cell(1, nout);
try
    [outs{:}] = feval(plugin, args{:});
catch
    outs = {};
end
end
