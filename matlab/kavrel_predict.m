function pred = kavrel_predict(fit, X, Z, W, varargin)
%KAVREL_PREDICT  Fitted values and links of a KAVREL_FIT result at new data.
%   PRED = KAVREL_PREDICT(FIT, X, Z, W) evaluates the fitted model
%
%       yhat_i = sum_k W_ik * ( X_i' beta_k + g_k(Z_i' theta_k) )
%
%   at m new rows of X (m x d, [] when the model has no linear part), Z
%   (m x p) and W (m x q). Each link g_k is the kernel estimate of the fit
%   (the same smoother and bandwidths that gave FIT.g on FIT.grid),
%   evaluated by the plug-in kavrel (option NewRows) at the new index
%   values Z*theta_k; the plug-in also forms the index values, linear parts
%   and fitted values.
%
%   PRED is a struct with fields
%     fitted   (m x 1) predicted mean yhat
%     se       (m x 1) its standard error: sqrt(a'*Cov_beta*a + sum_k
%              W_ik^2 * var_k), a = the row [W_i1*X_i', .., W_iq*X_i'],
%              Cov_beta the beta block of FIT.cov and var_k the variance
%              of the link estimate of g_k: the same as the fit's default
%              band, i.e. the variance of the fit's bootstrap replicates of
%              the link at the new index value (the same replicates, seeded
%              by BandSeed + b, evaluated there) when FIT has bootstrap
%              bands, the plug-in variance otherwise (seMethod says which).
%              The uncertainty of the directions is left out (in
%              validation/README.md this makes the intervals short at some
%              rows: coverage 0.80 to 0.95).
%     lower, upper  (m x 1) fitted -/+ z*se, z for the fit's Level: an
%              interval for the mean, not for a new observation
%     link     (m x q) g_k at the new index values
%     se_link  (m x q) the standard error of each link value
%     linear   (m x q) X_i' beta_k
%     index    (m x q) the index values Z*theta_k
%     inside   (m x q) true where the index lies within the range of the
%              estimation data's index of that link
%     status   (m x q) cell of how each link value came out: 'estimated'
%              (the kernel estimate at the fit's bandwidth), 'widened'
%              (the local-linear design is singular there, e.g. at a
%              group of rows with identical Z or an isolated index value:
%              the kernel estimate at the smallest bandwidth h*2^(i/4),
%              i = 1, 2, .., whose design is regular), 'outside' (index
%              outside the data's range), 'missing' (a NaN in the row) or
%              'singular' (no bandwidth up to twice the index range gives
%              a regular design)
%     bandwidth (m x q) the bandwidth each link value rests on (NaN where
%              none was estimated)
%     seMethod 'bootstrap' or 'plugin'
%   A row with a NaN anywhere gives NaN in every field computed from it.
%   An index value outside the estimation data's range gives NaN link
%   values (a kernel estimate there would rest on no data) and the warning
%   kavrel:predict:outsideRange. Inside the range every link value is
%   estimated; only a design singular at every bandwidth tried gives NaN
%   with the warning kavrel:predict:singularDesign.
%
%   At the estimation data's own rows the links agree with the kernel
%   estimates at the observations' index values.
%
%   PRED = KAVREL_PREDICT(FIT, X, Z, W, 'Threads', T) runs the plug-in on
%   at most T threads (1 to 1024; default []: the CPUs this process may run
%   on, lowered where the call's memory would not fit); the results do not
%   depend on it. pred.resources reports what the call used (see kavrel,
%   output 9).
%
%   Errors carry identifiers kavrel:predict:<reason> (notEnoughInputs,
%   badFit: a fit whose fields are not kavrel_fit's, the message names the
%   first wrong one; notReal, sizeMismatch, nonFinite, pluginMissing,
%   optionPairs, unknownOption, badThreads).
%
%   Example:
%     n = 400; s = mod((1:n)' * sqrt([2 3 5 7 11]), 1);
%     Z = 2 * s(:, 1:3) - 1; X = s(:, 4) - 0.5; W = ones(n, 1);
%     y = X + sin(pi * Z * [2; 1; 2] / 3) + 0.1 * (s(:, 5) - 0.5);
%     fit = kavrel_fit(y, X, Z, W, 'Knots', 1:4);
%     pred = kavrel_predict(fit, X(1:5, :), Z(1:5, :), W(1:5, :));
%     disp([pred.fitted, pred.se, y(1:5)]);
%
%   See also KAVREL_FIT, KAVREL_SUMMARY, KAVREL_PLOT.

prefix = 'kavrel:predict';
if nargin < 4
    error([prefix ':notEnoughInputs'], ...
          'kavrel_predict needs a fit and new X, Z and W (X may be []); got %d inputs.', nargin);
end
fit = check_fit_result(prefix, fit, {'theta', 'beta', 'cov', 'call', 'data', 'index', 'options'});
if isfield(fit, 'bandShare')
    error([prefix ':badFit'], ...
          'The fit is a share of a band run (BandRange); join the shares with kavrel_fit_combine first.');
end
require_plugin(prefix, 'kavrel');
o = parse_options(prefix, struct('Threads', []), varargin);
threads = check_threads(prefix, o.Threads);
[p, q] = size(fit.theta);
d = size(fit.beta, 1);
[X, Z, W] = check_new_data(prefix, X, Z, W, d, p, q);
m = size(Z, 1);

% The plug-in repeats the fit's final call (fit.call on fit.data, whose Z is
% centred by fit.centre and whose y and W are at unit scale) and evaluates it
% at the new rows, Z and W moved likewise; its links, linear parts and
% fitted values come back into the user's units below.
if isfield(fit, 'centre') && any(fit.centre)
    Z = Z - repmat(fit.centre, m, 1);
end
if isfield(fit, 'zScale') && any(fit.zScale ~= 1)
    Z = Z ./ repmat(fit.zScale, m, 1);
end
[yScale, wScale] = fit_scales(fit);
[~, Wunit] = standardise_data([], W, yScale, wScale);
out = cell(1, 9);
[out{:}] = kavrel(fit.data, fit.call{:}, ...
                  with_threads(struct('NewRows', [X Z Wunit], 'Fallback', 1, ...
                                      'KernelSums', fit_kernel_sums(fit)), threads));
new = out{9};
U = new.NewIndex;
% Status per row and link: 0 estimated, 1 a NaN in the row, 2 index outside
% the estimation data's range, 3 singular local design at every bandwidth
% tried, 4 estimated at a wider bandwidth (the local design is singular at h).
status = new.NewStatus;
outside = any(status == 2, 2);
if any(outside)
    warning([prefix ':outsideRange'], ...
            ['%d of %d rows have an index outside the range of the estimation data; ' ...
             'their links are NaN.'], sum(outside), m);
end
singular = status == 3;
if any(singular(:))
    warning([prefix ':singularDesign'], ...
            ['%d link values rest on a local design that is singular at every bandwidth up to ' ...
             'twice the index range; they are NaN.'], sum(singular(:)));
end
link = new.NewLinks;
variance = new.NewVariance;
estimated = status == 0 | status == 4;
if is_bootstrap(fit) && any(estimated(:))
    variance(estimated) = bootstrap_variance(fit, U, estimated, threads);
end
U = plugin_index(fit, U, true);
linear = new.NewLinear;
for k = 1:q
    r = yScale / wScale(k);
    link(:, k) = link(:, k) * r;
    variance(:, k) = variance(:, k) * (r * r);
    linear(:, k) = linear(:, k) * r;
end
fitted = new.NewFitted * yScale;
se_link = nan(m, q);
se_link(estimated) = sqrt(max(variance(estimated), 0));
A = zeros(m, d * q);
for k = 1:q
    A(:, (k - 1) * d + (1:d)) = X .* repmat(W(:, k), 1, d);
end
covBeta = fit.cov(1:d * q, 1:d * q);
varFit = sum((A * covBeta) .* A, 2) + sum((W .* W) .* (se_link .* se_link), 2);
se = sqrt(max(varFit, 0));
usable = all(~isnan(link), 2);
se(~usable) = NaN;
fitted(~usable) = NaN;

names = {'estimated', 'missing', 'outside', 'singular', 'widened'};
z = sqrt(2) * erfinv(fit.options.Level);
pred = struct();
pred.fitted = fitted;
pred.se = se;
pred.lower = fitted - z * se;
pred.upper = fitted + z * se;
pred.link = link;
pred.se_link = se_link;
pred.linear = linear;
pred.index = U;
pred.inside = status == 0 | status == 3 | status == 4;
pred.status = reshape(names(status + 1), m, q);
pred.bandwidth = new.NewBandwidths;
if isfield(fit, 'indexScale') && any(fit.indexScale ~= 1)
    % In the units of the index Z*theta (the plug-in's are scaled by indexScale).
    pred.bandwidth = pred.bandwidth ./ repmat(fit.indexScale, m, 1);
end
pred.seMethod = pick(is_bootstrap(fit), 'bootstrap', 'plugin');
pred.resources = new.Resources;
end

function yes = is_bootstrap(fit)
% The fit's default band is the bootstrap's when it kept its replicates' setting.
yes = isfield(fit, 'bands') && isstruct(fit.bands) && isfield(fit.bands, 'method') && ...
      strcmp(fit.bands.method, 'bootstrap') && isfield(fit.bands, 'replicates') && ...
      fit.bands.replicates > 1;
end

function v = bootstrap_variance(fit, U, estimated, threads)
% Variance of the bootstrap replicates' links (divisor B - 1) at the index
% values U of the plug-in (centred Z), in its units: the same replicates as
% the fit's bands (seeded by BandSeed + b), evaluated with U as the grid.
% Points that are not estimated are evaluated at the data's first index value
% and not returned.
lowest = plugin_index(fit, min(fit.index, [], 1));
points = U;
for k = 1:size(U, 2)
    points(~estimated(:, k), k) = lowest(k);
end
args = fit.call;
args{2} = points;
out = cell(1, 9);
options = struct('Bootstrap', fit.bands.replicates, 'BootstrapSeed', fit.options.BandSeed, ...
                 'Fallback', 1, 'KernelSums', fit_kernel_sums(fit));
options = with_threads(options, threads);
[out{:}] = kavrel(fit.data, args{:}, options);
sd = std(out{9}.BootstrapLinks, 0, 3);
v = sd(estimated) .^ 2;
end


function code = fit_kernel_sums(fit)
% The plug-in's KernelSums code of the fit (1 for 'running'; 0 for 'exact'
% and for fits that record none).
code = double(isfield(fit.options, 'KernelSums') && strcmp(fit.options.KernelSums, 'running'));
end


function [X, Z, W] = check_new_data(prefix, X, Z, W, d, p, q)
labels = {'X', 'Z', 'W'};
blocks = {X, Z, W};
widths = [d p q];
for b = 1:3
    a = blocks{b};
    if ~(isnumeric(a) || islogical(a)) || ~isreal(a)
        error([prefix ':notReal'], '%s must be a real numeric matrix; got a %s array.', labels{b}, class(a));
    end
    if ndims(a) > 2
        error([prefix ':sizeMismatch'], '%s must be a matrix (2-D).', labels{b});
    end
    blocks{b} = full(double(a));
end
[X, Z, W] = blocks{:};
m = size(Z, 1);
if d == 0 && isempty(X)
    X = zeros(m, 0);
end
if size(X, 2) ~= d || size(Z, 2) ~= p || size(W, 2) ~= q
    error([prefix ':sizeMismatch'], ...
          'X, Z and W must have the fit''s %d, %d and %d columns; got %d, %d and %d.', ...
          d, p, q, size(X, 2), size(Z, 2), size(W, 2));
end
if size(X, 1) ~= m || size(W, 1) ~= m
    error([prefix ':sizeMismatch'], 'X, Z and W must have the same number of rows; got %d, %d and %d.', ...
          size(X, 1), m, size(W, 1));
end
all_ = [X Z W];
if any(isinf(all_(:)))
    error([prefix ':nonFinite'], 'X, Z and W may hold NaN (those rows give NaN) but no Inf.');
end
end

%!test
%! % At the fit's own data the prediction follows the observations, and
%! % outside the index range it is NaN with a warning.
%! n = 400; s = mod((1:n)' * sqrt([2 3 5 7 11]), 1);
%! Z = 2 * s(:, 1:3) - 1; X = s(:, 4) - 0.5; W = ones(n, 1);
%! y = X + sin(pi * Z * [2; 1; 2] / 3) + 0.1 * (s(:, 5) - 0.5);
%! fit = kavrel_fit(y, X, Z, W, 'Knots', 1:4);
%! rows = 101:110;
%! pred = kavrel_predict(fit, X(rows), Z(rows, :), W(rows));
%! assert(pred.fitted, y(rows), 0.1);
%! assert(all(pred.se > 0 & pred.se < 0.1) && all(pred.inside));
%! warning('off', 'kavrel:predict:outsideRange', 'local');
%! far = kavrel_predict(fit, 0, [5 5 5], 1);
%! assert(isnan(far.fitted) && ~far.inside);
