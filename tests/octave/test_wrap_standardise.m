function test_wrap_standardise()
% kavrel_fit fits on standardised Z by default (centred columns at unit
% root mean square) and reports the directions in the units of Z and in
% standard-deviation units, with standard errors for both. The answer does
% not depend on the units of Z's columns beyond rounding; a start given in
% the units of Z reaches the plug-in in its own; kavrel_predict and
% zelmor_test reuse the fit's centring and scaling; 'Standardise', false
% fits on Z as given.
[restoreDir, y, X, Z, W, truth, n] = wrap_setup(300, 9);
[p, q] = size(truth.theta);
opts = {'Knots', 2, 'Start', truth.theta, 'BandReplicates', 9, 'MaxIterations', 200};
fit = kavrel_fit(y, X, Z, W, opts{:});
s = sqrt(mean((Z - repmat(mean(Z, 1), n, 1)) .^ 2, 1));
assert(max(abs(fit.zScale ./ s - 1)) < 1e-14, 'zScale: the centred columns'' root mean squares');
% The two sets of directions name the same index: thetaSD_k ./ zScale' is
% theta_k times indexScale_k.
assert(max(max(abs(fit.thetaSD ./ repmat(fit.zScale', 1, q) - ...
                   fit.theta .* repmat(fit.indexScale, p, 1)))) < 1e-14);
assert(max(abs(sum(fit.theta .^ 2, 1) - 1)) < 1e-14 && all(fit.theta(1, :) >= 0));
assert(all(fit.se_theta(:) > 0) && all(fit.se_thetaSD(:) > 0));
% The index in the units of Z and the plug-in's (on the standardised Z).
assert(max(max(abs(fit.index - Z * fit.theta))) < 1e-12 * max(abs(fit.index(:))));

% Units of Z's columns: a column times 1e-3, another times 1e4.
c = [1e-3, 1, 1e4];
c = c(1:p);
Zc = Z .* repmat(c, n, 1);
start = truth.theta ./ repmat(c', 1, q);
fitc = kavrel_fit(y, X, Zc, W, opts{1:2}, 'Start', start, opts{5:end});
assert(max(abs(fitc.thetaSD(:) - fit.thetaSD(:))) < 1e-10, 'thetaSD with Z in other units');
assert(max(abs(fitc.se_thetaSD(:) - fit.se_thetaSD(:))) < 1e-8 * max(fit.se_thetaSD(:)));
back = fitc.theta .* repmat(c', 1, q);
back = back ./ repmat(sqrt(sum(back .^ 2, 1)), p, 1);
assert(max(abs(back(:) - fit.theta(:))) < 1e-10, 'theta moves with the units of Z');
assert(max(abs(fitc.g(:) - fit.g(:))) < 1e-10 && max(abs(fitc.beta(:) - fit.beta(:))) < 1e-10);
% The delta-method errors of theta follow the units: se of theta_k(l) times
% c(l) over the change of the direction's length.
pc = kavrel_predict(fitc, X(1:5, :), Zc(1:5, :), W(1:5, :));
pr = kavrel_predict(fit, X(1:5, :), Z(1:5, :), W(1:5, :));
assert(max(abs(pc.fitted - pr.fitted)) < 1e-10 && max(abs(pc.se - pr.se)) < 1e-8);
assert(max(max(abs(pr.index - Z(1:5, :) * fit.theta))) < 1e-12 * max(abs(pr.index(:))));

% The covariance of theta in the units of Z by the Jacobian, checked against
% a finite difference of theta(thetaSD).
th = fit.thetaSD;
J = zeros(p * q);
step = 1e-7;
for i = 1:p * q
    e = zeros(p, q);
    e(i) = step;
    up = map(th + e, fit.zScale);
    dn = map(th - e, fit.zScale);
    J(:, i) = (up(:) - dn(:)) / (2 * step);
end
d = size(X, 2);
dir = d * q + (1:p * q);
C = J * fit.covSD(dir, dir) * J';
assert(max(abs(C(:) - reshape(fit.cov(dir, dir), [], 1))) < 1e-6 * max(abs(C(:))));

% zelmor_test with the fit, and fitting its own: the same standardised data.
res = zelmor_test(y, X, Z, W, 'Fit', fit, 'Bootstrap', 9, 'Seed', 1, 'Display', 'off');
own = zelmor_test(y, X, Z, W, opts{[1:4, 7:8]}, 'Bootstrap', 9, 'Seed', 1, 'Display', 'off');
assert(isequal(res.data, fit.data) && isequal(own.fit.zScale, fit.zScale));
assert(res.RSS0 == own.RSS0 && res.RSS1 == own.RSS1 && isequal(res.boot, own.boot));

% 'Standardise', false: Z as given (centred only), no SD-unit fields.
raw = kavrel_fit(y, X, Z, W, opts{:}, 'Standardise', false);
assert(isequal(raw.zScale, ones(1, p)) && isequal(raw.indexScale, ones(1, q)));
assert(~isfield(raw, 'thetaSD') && ~isfield(raw, 'hSD'));
assert(max(abs(raw.theta(:) - fit.theta(:))) < 1e-4, 'the same optimum either way');
try
    kavrel_fit(y, X, Z, W, 'Standardise', 'yes');
    error('test:noError', 'Standardise ''yes'' was accepted');
catch err
    assert(strcmp(err.identifier, 'kavrel:fit:badStandardise'), err.identifier);
end
% The search's near optima: a struct array in both units, and the note the
% summary prints for them (one injected here, with a direction of its own).
near = fit.screen.near;
assert(isstruct(near) && all(isfield(near, {'direction', 'directionSD', 'bic', 'gap'})));
other = fit;
other.screen.near = struct('direction', [1 0; 0 1; 0 0], 'directionSD', [1 0; 0 1; 0 0], ...
                           'bic', -2.5, 'gap', 0.01);
text = kavrel_summary(other);
assert(~isempty(strfind(text, 'Note: 1 other optimum of the start search comes within 0.02')), text);
assert(~isempty(strfind(text, 'theta_1 = [1 0 0], theta_2 = [0 1 0]')), text);
assert(isempty(strfind(kavrel_summary(setfield(other, 'screen', rmfield(other.screen, 'near'))), 'Note:')));
fprintf('test_wrap_standardise: passed\n');
end

function theta = map(thetaSD, zScale)
% theta of the units of Z from unit directions of the standardised Z.
[p, q] = size(thetaSD);
theta = zeros(p, q);
for k = 1:q
    v = thetaSD(:, k) / norm(thetaSD(:, k));
    v = v ./ zScale(:);
    theta(:, k) = v / norm(v);
end
end
