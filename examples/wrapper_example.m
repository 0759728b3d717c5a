%WRAPPER_EXAMPLE  Fit, summarise, test and plot the model with the wrappers.
%   Simulated data from a known model (make_data: n = 500, p = 3 index
%   covariates, d = 2 linear covariates, q = 2 links with W = [1, w]):
%     1. kavrel_fit with its defaults: data-driven start, knot count by BIC
%        among 1..6, rule-of-thumb bandwidths, 50 grid points per link;
%     2. a regression table of beta and theta: estimate, standard error,
%        z = estimate/SE and its two-sided normal p-value, beside the truth;
%     3. two bootstrap tests of the second link (B = 199, wild bootstrap
%        with two-point multipliers): is it linear in its index, is it zero;
%     4. the estimated links with their 95% bands and the true links, as
%        examples/out/wrapper_links.png.
%   Run from any folder with the plug-ins kavrel and zelmor on the path, e.g.
%     octave-cli --eval "addpath('build/release/octave'); run('examples/wrapper_example.m')"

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

% 1. Fit.
fit = kavrel_fit(y, X, Z, W);
fprintf('n = %d, knots per link (BIC among 1..6) = %d, sigma^2 = %.4f (true %.4f)\n', ...
        fit.n, fit.K, fit.sigma2, truth.sigma ^ 2);
fprintf('bandwidths h = [%s] (rule of thumb 1.06*Std(U_k)*n^(-1/5))\n\n', ...
        strjoin(arrayfun(@(v) sprintf('%.4f', v), fit.h, 'UniformOutput', false), ', '));

% 2. Regression table.
fprintf('%-12s %10s %10s %9s %9s %9s\n', 'parameter', 'estimate', 'std.err', 'z', 'P>|z|', 'true');
fprintf('%s\n', repmat('-', 1, 64));
table_ = {};
for k = 1:q
    for j = 1:d
        table_(end + 1, :) = {sprintf('beta_%d,%d', j, k), fit.beta(j, k), fit.se_beta(j, k), ...
                            truth.beta(j, k)}; %#ok<SAGROW>
    end
end
for k = 1:q
    for l = 1:p
        table_(end + 1, :) = {sprintf('theta_%d,%d', l, k), fit.theta(l, k), fit.se_theta(l, k), ...
                            truth.theta(l, k)}; %#ok<SAGROW>
    end
end
for i = 1:size(table_, 1)
    est = table_{i, 2};
    se = table_{i, 3};
    z = est / se;
    pz = erfc(abs(z) / sqrt(2));
    fprintf('%-12s %10.4f %10.4f %9.2f %9.4f %9.4f\n', table_{i, 1}, est, se, z, pz, table_{i, 4});
end
fprintf('%s\n', repmat('-', 1, 64));
fprintf('theta_k has unit length: its standard errors account for the constraint.\n\n');

% 3. Tests of the second link, reusing the fit (same start, knots, bandwidths).
B = 199;
fprintf('%-34s %10s %10s %10s %8s\n', 'null hypothesis (B = 199)', 'RSS0', 'RSS1', 'T', 'p-value');
tests = {'linear', 'g_2 is linear in its index'; 'zero', 'g_2 is zero'};
for i = 1:size(tests, 1)
    res = zelmor_test(y, X, Z, W, 'Fit', fit, 'Tested', 1, 'Null', tests{i, 1}, ...
                      'Bootstrap', B, 'Scheme', 'mammen');
    fprintf('%-34s %10.4f %10.4f %10.4f %8.3f\n', tests{i, 2}, res.RSS0, res.RSS1, ...
            res.statistic, res.pvalue);
end
fprintf('T = (RSS0 - RSS1)/RSS1; p = (1 + #{T*_b >= T})/(B + 1). True g_2(u) = %s.\n\n', ...
        truth.names{2});

% 4. Plot.
outdir = fullfile(here, 'out');
if ~exist(outdir, 'dir')
    mkdir(outdir);
end
png = fullfile(outdir, 'wrapper_links.png');
fig = kavrel_plot(fit, 'Truth', truth.link, 'File', png);
close(fig);
fprintf('wrote %s\n', png);
cd(startDir);
