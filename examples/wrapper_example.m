%WRAPPER_EXAMPLE  Fit, summarise, predict, test and plot with the wrappers.
%   Simulated data from a known model (make_data: n = 500, p = 3 index
%   covariates, d = 2 linear covariates, q = 2 links with W = [1, w]):
%     1. kavrel_fit with its defaults (data-driven start, knot count by BIC
%        among 1..6, rule-of-thumb bandwidths, 50 grid points per link) and
%        names for the covariates, then kavrel_summary;
%     2. the estimates beside the truth: beta_k(j) is the coefficient of
%        covariate j of X in link k, theta_k(l) entry l of the direction of
%        link k;
%     3. kavrel_predict at three new points, one outside the data's index
%        range (NaN with a warning);
%     4. two bootstrap tests of the second link (B = 199, wild bootstrap
%        with two-point multipliers, Seed 1): is it linear in its index, is
%        it zero; p = (1 + #{T*_b >= T})/(B + 1);
%     5. the estimated links over the full index range with their 95% bands,
%        partial residuals and the true links, as examples/out/wrapper_links.png
%        and .pdf, and the default view (the grid with the bootstrap bands)
%        as examples/out/wrapper_default.png.
%   Run from the repository root with the plug-ins built, e.g. in Octave
%     addpath(fullfile(pwd, 'build', 'release', 'octave'));
%     run('examples/wrapper_example.m')

here = fileparts(mfilename('fullpath'));
if isempty(here)
    here = pwd;
end
addpath(fullfile(here, '..', 'matlab'));
addpath(here);
% The help stubs kavrel.m and zelmor.m of the repository root would shadow
% the plug-ins if the example ran from there: run it from its own folder.
startDir = cd(here);
warning('off', 'Octave:gnuplot-graphics');   % the headless Octave toolkit's notice

[data, truth] = make_data(500, 20240611);
y = data(:, 1);
X = data(:, 2:3);
Z = data(:, 4:6);
W = data(:, 7:8);
[p, q] = size(truth.theta);
d = size(X, 2);
names = struct('y', 'y', 'X', {{'x1', 'x2'}}, 'Z', {{'z1', 'z2', 'z3'}}, 'W', {{'1', 'w'}});

% 1. Fit and summary.
fit = kavrel_fit(y, X, Z, W, 'Names', names);
kavrel_summary(fit);
fprintf('(true sigma2 %.4f)\n\n', truth.sigma ^ 2);

% 2. Estimates beside the truth.
fprintf('%-12s %10s %10s %10s\n', 'parameter', 'estimate', 'std.err', 'true');
for k = 1:q
    for j = 1:d
        fprintf('%-12s %10.4f %10.4f %10.4f\n', sprintf('beta_%d(%d)', k, j), fit.beta(j, k), ...
                fit.se_beta(j, k), truth.beta(j, k));
    end
end
for k = 1:q
    for l = 1:p
        fprintf('%-12s %10.4f %10.4f %10.4f\n', sprintf('theta_%d(%d)', k, l), fit.theta(l, k), ...
                fit.se_theta(l, k), truth.theta(l, k));
    end
end
fprintf('theta_k has unit length: its standard errors account for the constraint.\n\n');

% 3. Prediction at new points (the last lies outside the data's index range).
Xnew = [0 0; 1 -1; 0 0];
Znew = [0 0 0; 0.3 -0.2 0.5; 3 3 3];
Wnew = [1 0; 1 1; 1 0];
state = warning('off', 'kavrel:predict:outsideRange');
pred = kavrel_predict(fit, Xnew, Znew, Wnew);
warning(state);
fprintf('%-32s %10s %10s %10s\n', 'new point', 'fitted', 'std.err', 'true mean');
for i = 1:3
    mu = 0;
    for k = 1:q
        mu = mu + Wnew(i, k) * (Xnew(i, :) * truth.beta(:, k) + truth.link{k}(Znew(i, :) * truth.theta(:, k)));
    end
    fprintf('%-32s %10.4f %10.4f %10.4f\n', sprintf('X = [%g %g], Z = [%g %g %g]', Xnew(i, :), Znew(i, :)), ...
            pred.fitted(i), pred.se(i), mu);
end
fprintf('(NaN: outside the range of the estimation data''s index)\n\n');

% 4. Tests of the second link, reusing the fit (same start, knots, bandwidths).
B = 199;
nulls = {'linear', 'zero'};
for i = 1:numel(nulls)
    res = zelmor_test(y, X, Z, W, 'Fit', fit, 'Tested', 1, 'Null', nulls{i}, ...
                      'Bootstrap', B, 'Scheme', 'mammen', 'Seed', 1, 'Display', 'off');
    kavrel_summary(res);
    fprintf('\n');
end
fprintf('True g_2(u) = %s.\n\n', truth.names{2});

% 5. Plots.
outdir = fullfile(here, 'out');
if ~exist(outdir, 'dir')
    mkdir(outdir);
end
for ext = {'.png', '.pdf'}
    file = fullfile(outdir, ['wrapper_links' ext{1}]);
    fig = kavrel_plot(fit, 'Truth', truth.link, 'Range', 'full', 'Residuals', true, 'File', file);
    close(fig);
    fprintf('wrote %s\n', file);
end
% The default view: the fit's grid with its bootstrap bands.
file = fullfile(outdir, 'wrapper_default.png');
fig = kavrel_plot(fit, 'File', file);
close(fig);
fprintf('wrote %s\n', file);
cd(startDir);
