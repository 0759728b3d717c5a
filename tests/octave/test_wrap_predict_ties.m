function test_wrap_predict_ties()
% Groups of rows with identical Z (as tracts that share every index
% covariate): the local-linear design is singular at their index values, so
% the plug-in's option Fallback takes the smallest wider bandwidth
% h*2^(i/4) whose design is regular. kavrel_fit and kavrel_predict turn it
% on: finite links with standard errors at every estimation row and on the
% grid, a status per row. Where the design is regular, every output keeps
% its bits, for 1 and 4 threads.
[restoreDir, y, X, Z, W] = wrap_setup(200, 6);
n = numel(y);
% Two tie groups far out on the index, one beyond the other links' data.
Z(1:12, :) = repmat(1.6 * sign(Z(1, :)), 12, 1);
Z(13:18, :) = repmat(-1.7 * sign(Z(13, :)), 6, 1);
q = size(W, 2);

fit = kavrel_fit(y, X, Z, W, 'Knots', 2, 'BandReplicates', 29);
assert(all(isfinite(fit.g(:))) && all(fit.g(:) ~= 0), 'grid estimates');
assert(all(fit.bands.sd(:) > 0) && all(isfinite(fit.variance(:))), 'grid variances');
assert(isequal(size(fit.gridBandwidth), size(fit.g)) && all(fit.gridBandwidth(:) > 0));
pr = kavrel_predict(fit, X, Z, W);
assert(all(isfinite(pr.fitted)) && all(pr.se > 0) && all(isfinite(pr.se)), 'every row predicted');
assert(all(isfinite(pr.link(:))) && all(pr.se_link(:) > 0), 'every link value with its error');
widened = strcmp(pr.status, 'widened');
assert(any(widened(:)) && all(strcmp(pr.status(~widened), 'estimated')));
% The tied rows take one value and one error per group.
for group = {1:12, 13:18}
    rows = group{1};
    assert(all(all(pr.link(rows, :) == repmat(pr.link(rows(1), :), numel(rows), 1))));
end
% No rows, or none estimated, with bootstrap errors: empty or NaN fields.
none = kavrel_predict(fit, zeros(0, size(X, 2)), zeros(0, size(Z, 2)), zeros(0, q));
assert(isempty(none.fitted) && isequal(size(none.status), [0 q]));
h = repmat(fit.h, n, 1);
assert(isequal(pr.bandwidth > h, widened) && all(pr.bandwidth(~widened) == h(~widened)));
% The whole index range, as kavrel_plot's 'full' view asks for it.
U = [linspace(min(fit.index(:, 1)), max(fit.index(:, 1)), 60)', ...
     linspace(min(fit.index(:, 2)), max(fit.index(:, 2)), 60)'];
[g, variance, singular, bandwidth] = link_estimates_of(fit, U);
assert(all(isfinite(g(:))) && all(g(:) ~= 0) && ~any(singular(:)), 'full range: links');
hk = repmat(fit.h, 60, 1);
assert(all(variance(:) > 0) && all(bandwidth(:) >= hk(:)), 'full range: variances');

% The plug-in: Fallback changes nothing where the design is regular (grid
% estimates, variances, bias, bootstrap links, new rows), for 1 and 4 threads.
args = fit.call;
args{2} = U - repmat(fit.indexShift, size(U, 1), 1);
rows = [X, fit.data(:, 1 + size(X, 2) + (1:size(Z, 2))), fit.data(:, end - q + 1:end)];
plain = cell(1, 9);
[plain{:}] = kavrel(fit.data, args{:}, struct('NewRows', rows, 'Bootstrap', 9, 'Threads', 1));
regular = plain{3} ~= 0;
assert(~all(regular(:)), 'the fixture has singular grid points');
for threads = [1 4]
    wide = cell(1, 9);
    [wide{:}] = kavrel(fit.data, args{:}, struct('NewRows', rows, 'Bootstrap', 9, ...
                                                 'Threads', threads, 'Fallback', 1));
    for i = [1 2 4 5 7 8]
        assert(isequal(plain{i}, wide{i}), 'threads %d: output %d', threads, i);
    end
    assert(isequal(plain{3}(regular), wide{3}(regular)) && ...
           isequal(plain{6}(regular), wide{6}(regular)), 'threads %d: regular points', threads);
    assert(all(wide{3}(:) ~= 0) && all(isfinite(wide{6}(:))), 'threads %d: fallback', threads);
    bw = wide{9}.GridBandwidths;
    hk = repmat(fit.hSD, size(bw, 1), 1);     % the plug-in's bandwidths
    assert(isequal(bw(regular), hk(regular)) && all(bw(~regular) > hk(~regular)));
    keep = plain{9}.NewStatus == 0;
    assert(isequal(plain{9}.NewLinks(keep), wide{9}.NewLinks(keep)) && ...
           isequal(plain{9}.NewVariance(keep), wide{9}.NewVariance(keep)));
    assert(isequal(wide{9}.NewStatus(~keep), 4 * ones(sum(~keep(:)), 1)));
    bootRegular = repmat(regular, [1 1 9]) & plain{9}.BootstrapLinks ~= 0;
    assert(isequal(plain{9}.BootstrapLinks(bootRegular), wide{9}.BootstrapLinks(bootRegular)));
    % A replicate's own directions move its index range: a grid end beyond
    % it keeps the rule's 0, every other singular point takes the fallback.
    assert(sum(wide{9}.BootstrapLinks(:) == 0) < sum(plain{9}.BootstrapLinks(:) == 0) / 10);
    if threads == 1
        first = wide;
    else
        % Everything but the report of the threads used (Resources).
        assert(isequaln(first(1:8), wide(1:8)) && ...
               isequaln(rmfield(first{9}, 'Resources'), rmfield(wide{9}, 'Resources')), ...
               'threads: 1 and 4 differ');
    end
end
% A call without the option keeps its output 9 fields.
assert(~isfield(plain{9}, 'GridBandwidths') && ~isfield(plain{9}, 'NewBandwidths'));
fprintf('test_wrap_predict_ties: passed\n');
end

function [g, variance, singular, bandwidth] = link_estimates_of(fit, U)
% The private evaluation kavrel_plot uses, called from its folder.
here = cd(fullfile(fileparts(which('kavrel_fit')), 'private'));
back = onCleanup(@() cd(here));
[g, variance, singular, bandwidth] = link_estimates(fit, U);
end
