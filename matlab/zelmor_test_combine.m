function res = zelmor_test_combine(parts)
%ZELMOR_TEST_COMBINE  Joins the shares of a bootstrap test run as separate jobs.
%   RES = ZELMOR_TEST_COMBINE(PARTS) takes a cell array of ZELMOR_TEST
%   results computed with 'Replicates', [first last] (or names of .mat
%   files that each hold one such result) whose ranges together cover
%   1..B once, in any order, and returns the result of the single run
%   with all B replicates: the same bits, the p-value over all of them,
%   replicates [1 B] and the call of the single run.
%
%   A job array on a cluster (any scheduler; here job k of J, B = 999):
%
%     % once, on the submitting machine: the fit and the data
%     fit = kavrel_fit(y, X, Z, W, opts{:});
%     save('test_input.mat', 'y', 'X', 'Z', 'W', 'fit');
%
%     % job k (k = 1..J, e.g. from the scheduler's array index)
%     load('test_input.mat');
%     B = 999; J = 10; edges = round(linspace(0, B, J + 1));
%     r = zelmor_test(y, X, Z, W, 'Fit', fit, 'Bootstrap', B, ...
%                     'Replicates', [edges(k) + 1, edges(k + 1)], ...
%                     'Display', 'off');
%     save(sprintf('test_part_%d.mat', k), 'r');
%
%     % after the last job
%     files = arrayfun(@(k) sprintf('test_part_%d.mat', k), 1:J, ...
%                      'UniformOutput', false);
%     res = zelmor_test_combine(files);
%
%   Every job must see the same data, options and Fit; replicate b is
%   seeded with b - 1 + RSS0 wherever it runs, so RES equals
%   ZELMOR_TEST(y, X, Z, W, 'Fit', fit, 'Bootstrap', B) bit for bit.
%
%   Errors carry identifiers zelmor:test:badParts (not a cell of results or
%   files, a file that is not a .mat file or holds something else, a result
%   whose fields are not zelmor_test's: the message names the share, the
%   file and the field), missingFile (a file that does not exist),
%   partsMismatch (the shares come from different tests) and
%   partsIncomplete (the ranges leave a gap or overlap).
%
%   See also ZELMOR_TEST.

prefix = 'zelmor:test';
[shares, order] = sorted_shares(prefix, parts, 'zelmor_test results', @load_share, ...
                                @(s) s.replicates(1));

one = shares{1};
same = {'RSS0', 'RSS1', 'statistic', 'B', 'tested', 'null', 'scheme', 'K', 'h'};
B = one.B;
next = 1;
boot = zeros(0, 2);
draws = [];
for i = 1:numel(shares)
    s = shares{i};
    for f = 1:numel(same)
        if ~isequal(s.(same{f}), one.(same{f}))
            error([prefix ':partsMismatch'], ...
                  'Share %d differs from share 1 in %s: the shares come from different tests.', ...
                  order(i), same{f});
        end
    end
    if ~isequal(s.call([1:11, 13:15]), one.call([1:11, 13:15])) || ...
            ~isequal(test_settings(s.call), test_settings(one.call))
        error([prefix ':partsMismatch'], ...
              'Share %d was computed with other plug-in inputs than share 1.', order(i));
    end
    next = next_replicate(prefix, s.replicates, next, B, 'replicates');
    boot = [boot; s.boot]; %#ok<AGROW>
    if numel(s.call) >= 16
        draws = [draws, s.call{16}]; %#ok<AGROW>
    end
end
next_replicate(prefix, [], next, B, 'replicates');

res = one;
res.boot = boot;
res.bootstat = (boot(:, 1) - boot(:, 2)) ./ boot(:, 2);
[res.pvalue, res.nanReplicates] = bootstrap_pvalue(prefix, res.statistic, res.bootstat);
res.replicates = [1 B];
res.call = one.call(1:15);
res.call{12} = B;
if ~isempty(draws)
    res.call{16} = draws;
end
% The options of the single run: the shares' without their replicate range.
if numel(one.call) >= 17 && isstruct(one.call{17})
    options = one.call{17};
    options = rmfield(options, intersect(fieldnames(options), {'FirstReplicate', 'Threads'}));
    res.call{16} = draws;
    res.call{17} = options;
end
res.fit = kavrel_result(res.fit);
res = kavrel_result(res);
end

function o = test_settings(call)
% The options struct of a share's plug-in call without what only splits the
% run (statistic, residuals, search and trimming stay).
o = struct();
if numel(call) >= 17 && isstruct(call{17})
    o = call{17};
    o = rmfield(o, intersect(fieldnames(o), {'FirstReplicate', 'Threads'}));
end
end

function s = load_share(prefix, part, i)
[part, what] = load_share_file(prefix, part, i, 'zelmor_test result');
if ~isstruct(part) || ~isscalar(part) || ~all(isfield(part, {'replicates', 'boot', 'call'}))
    error([prefix ':badParts'], '%s is not a share of a zelmor_test run (no replicates, boot or call).', ...
          what);
end
check_test_result(prefix, part, what, 'badParts');
if ~(iscell(part.call) && numel(part.call) >= 15)
    error([prefix ':badParts'], '%s: its call is not the plug-in call of a zelmor_test run.', what);
end
s = part;
end

%!test
%! % Two shares, given in either order, join to the single run bit for bit.
%! n = 200; s = mod((1:n)' * sqrt([2 3 5 7 11]), 1);
%! Z = 2 * s(:, 1:2) - 1; X = s(:, 3) - 0.5; W = [ones(n, 1), 1 + s(:, 4)];
%! y = X + sin(pi * Z * [1; 1] / sqrt(2)) + W(:, 2) .* (Z * [1; 0]) + 0.2 * (s(:, 5) - 0.5);
%! fit = kavrel_fit(y, X, Z, W, 'Knots', 2, 'Start', ones(2, 2));
%! opts = {'Fit', fit, 'Bootstrap', 19, 'Display', 'off'};
%! full = zelmor_test(y, X, Z, W, opts{:});
%! a = zelmor_test(y, X, Z, W, opts{:}, 'Replicates', [1 7]);
%! b = zelmor_test(y, X, Z, W, opts{:}, 'Replicates', [8 19]);
%! res = zelmor_test_combine({b, a});
%! assert(isequal(res.boot, full.boot) && res.pvalue == full.pvalue && isnan(a.pvalue));
