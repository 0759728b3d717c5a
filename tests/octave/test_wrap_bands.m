function test_wrap_bands()
% kavrel_fit's bands ('Bands': bootstrap or plugin), the robust covariance
% and kavrel_plot's drawing of the bootstrap bands.
[restoreDir, y, X, Z, W, truth, n, data, p, q, d] = wrap_setup(200, 8);
warning('off', 'Octave:gnuplot-graphics');
base = {'Start', truth.theta, 'Knots', 2, 'Grid', 15};
keep = [base, {'KeepReplicates', true}];

% Default: bootstrap bands from 199 replicates of the plug-in, the replicates
% themselves kept only when asked (the rest of the fit the same bits).
fit = kavrel_fit(y, X, Z, W, keep{:});
b = fit.bands;
small = kavrel_fit(y, X, Z, W, base{:});
assert(isempty(small.bands.links) && isequaln(rmfield(small, 'options'), rmfield(setfield(fit, ...
       'bands', setfield(b, 'links', [])), 'options')));
assert(strcmp(b.method, 'bootstrap') && b.replicates == 199 && b.level == 0.95);
assert(isequal(size(b.links), [15 q 199]));
out = cell(1, 9);
% The plug-in sees y and W at unit scale; its links move back by r_k.
[sdata, r] = wrap_scaled(fit, y, X, Z, W);
callArgs = fit.call;  % the plug-in inputs of the final call
[out{:}] = kavrel(sdata, callArgs{:}, struct('Bootstrap', 199));
assert(isequal(wrap_by_link(out{9}.BootstrapLinks, r), b.links));
sd = std(b.links, 0, 3);
assert(max(abs(b.sd(:) - sd(:))) < 1e-15);
assert(max(max(abs(b.upper - fit.g - 1.959963984540054 * sd))) < 1e-12);
% The simultaneous band of each link holds at least the Level share of the
% replicates around their mean, and one replicate fewer would fall short.
centre = mean(b.links, 3);
for k = 1:q
    half = b.critical(k) * sd(:, k);
    inside = 0;
    for r = 1:199
        inside = inside + all(abs(b.links(:, k, r) - centre(:, k)) <= half * (1 + 1e-12));
    end
    assert(inside >= 0.95 * 199 && inside - 1 < 0.95 * 199, 'link %d: %d inside', k, inside);
    assert(isequal(b.simupper(:, k) - fit.g(:, k), fit.g(:, k) - b.simlower(:, k)) || ...
           max(abs(b.simupper(:, k) + b.simlower(:, k) - 2 * fit.g(:, k))) < 1e-12);
end
% The replicates in ranges on worker processes (the host's pool, or in this
% process without one): the same bands bit for bit.
warning('off', 'kavrel:fit:noParallel');
spread = kavrel_fit(y, X, Z, W, keep{:}, 'Parallel', 3);
assert(isequal(spread.bands, b) && isequal(spread.g, fit.g));
% One fit at a time (the replicates in ranges of calls all the same): the same bits.
capped = kavrel_fit(y, X, Z, W, keep{:}, 'FitsAtOnce', 1);
assert(isequal(capped.bands.links, b.links) && isequal(capped.g, fit.g));
assert(isequal(capped.theta, fit.theta) && isequal(capped.cov, fit.cov));
% The estimation outputs do not depend on the bands.
plug = kavrel_fit(y, X, Z, W, base{:}, 'Bands', 'plugin');
assert(isequal(plug.g, fit.g) && isequal(plug.lower, fit.lower) && isequal(plug.cov, fit.cov));
assert(strcmp(plug.bands.method, 'plugin') && plug.bands.replicates == 0);
assert(isequal(plug.bands.lower, fit.lower) && isequal(plug.bands.upper, fit.upper));
assert(isempty(plug.bands.simlower) && isempty(plug.bands.links));

% Seeding: the same seed repeats the bands, another seed changes them;
% BandReplicates sets B; Level sets the normal quantile of the pointwise band.
same = kavrel_fit(y, X, Z, W, keep{:});
assert(isequal(same.bands, fit.bands));
other = kavrel_fit(y, X, Z, W, keep{:}, 'BandSeed', 3, 'BandReplicates', 20, 'Level', 0.9);
assert(other.bands.replicates == 20 && ~isequal(other.bands.links(:, :, 1), fit.bands.links(:, :, 1)));
assert(max(max(abs(other.bands.upper - other.g - 1.6448536269514722 * other.bands.sd))) < 1e-12);

% Robust covariance: the sandwich S'diag(e.^2)S on the profile scores.
rob = kavrel_fit(y, X, Z, W, base{:}, 'Covariance', 'robust');
prof = kavrel_fit(y, X, Z, W, base{:}, 'Covariance', 'profile');
assert(isequal(rob.theta, prof.theta) && ~isequal(rob.cov, prof.cov));
assert(max(max(abs(rob.cov - rob.cov'))) == 0 && all(eig(rob.cov) > -1e-12));
for k = 1:q  % no variance along each unit direction
    rows = d * q + (k - 1) * p + (1:p);
    assert(norm(rob.cov(rows, rows) * rob.theta(:, k)) < 1e-10 * norm(rob.cov(rows, rows)));
end
ratio = [rob.se_beta(:); rob.se_theta(:)] ./ [prof.se_beta(:); prof.se_theta(:)];
assert(all(ratio > 0.5 & ratio < 2), 'robust/classical ratios %s', mat2str(ratio', 3));
% Where every squared residual is the same, robust equals classical: the
% covariance algebra with e_i = +-c.
callArgs = rob.call;  % the plug-in inputs of the final call
[out{:}] = kavrel(data, callArgs{:}, struct('ProfileScores', 1));
S = out{9}.ProfileScores;
K = rob.K;
df = q * (p + d + 4 + 2 * K);
c = 0.3;
cd(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'matlab', 'private'));
e = c * (2 * mod((1:n)', 2) - 1);
Se = S .* repmat(e, 1, size(S, 2));
classical = parameter_covariance(S' * S, n * c * c / (n - df), rob.theta, d, q);
robust = parameter_covariance(S' * S, NaN, rob.theta, d, q, (Se' * Se) * (n / (n - df)));
assert(max(abs(classical(:) - robust(:))) < 1e-12 * max(abs(classical(:))));
clear restoreDir;
[restoreDir, y, X, Z, W] = wrap_setup(200, 8);

% Errors of the new options, by identifier.
bad = {
    'badBands',         {'Bands', 'wild'}
    'badBands',         {'Bands', 2}
    'badBandReplicates', {'BandReplicates', 1}
    'badBandReplicates', {'BandReplicates', 10.5}
    'badBandSeed',      {'BandSeed', -1}
    'badKeepReplicates', {'KeepReplicates', 'yes'}
    'badFitsAtOnce',    {'FitsAtOnce', 0}
    'badFitsAtOnce',    {'FitsAtOnce', 1.5}
    'badParallel',      {'Parallel', 0}
    'badParallel',      {'Parallel', 'yes'}
    'badCovariance',    {'Covariance', 'hc3'}
    };
for i = 1:size(bad, 1)
    try
        kavrel_fit(y, X, Z, W, base{:}, bad{i, 2}{:});
        error('test:noError', 'case %d: no error', i);
    catch err
        assert(strcmp(err.identifier, ['kavrel:fit:' bad{i, 1}]), 'case %d: %s', i, err.identifier);
    end
end

% Plot: bootstrap fits fill the simultaneous and pointwise bands and outline
% the plug-in band (three patches per panel); plug-in fits fill one band.
for f = {fit, plug}
    fig = kavrel_plot(f{1}, 'Visible', 'off');
    panels = findobj(fig, 'type', 'axes', 'tag', 'kavrel_plot_panel');
    patches = findobj(panels, 'type', 'patch');
    assert(numel(panels) == q && isempty(findobj(fig, 'type', 'surface')));
    boot = strcmp(f{1}.bands.method, 'bootstrap');
    assert(numel(patches) == q * (1 + 2 * boot));
    if boot
        sims = findobj(panels, 'type', 'patch', 'tag', 'kavrel_plot_simultaneous');
        lows = sort(cellfun(@(v) min(v(:)), get(sims, 'YData')));
        assert(abs(lows(1) - min(min(f{1}.bands.simlower))) < 1e-12);
    end
    close(fig);
end
end
