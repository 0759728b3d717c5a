function test_wrap_collinear()
% A linear covariate equal to a W column while W_1 = 1 is not identified in
% link 1 (X_1 .* W_1 = W_2 is in link 2's spline space). kavrel_fit refuses
% such a design by identifier; handed to the plug-in, it marks the score NaN,
% and the wrapper's covariance algebra gives that coefficient NaN standard
% errors and covariance rows under every covariance type; the identified
% coefficients get finite, positive errors. Before, NaN scores gave standard
% errors of exactly 0.
[restoreDir, y, X, Z, W] = wrap_setup(300, 11);
n = numel(y);
d = size(X, 2);
p = size(Z, 2);
q = size(W, 2);
assert(all(W(:, 1) == 1) && q >= 2);
base = kavrel_fit(y, X, Z, W, 'Knots', 3);
X(:, 1) = W(:, 2);
try
    kavrel_fit(y, X, Z, W, 'Knots', 3);
    error('test:noError', 'X_1 = W_2: no error');
catch err
    assert(strcmp(err.identifier, 'kavrel:fit:collinear'), err.identifier);
end
% The plug-in's final call of the full-rank fit on the collinear data (at the
% fit's unit scale), and the covariance of kavrel_fit from its outputs.
out = cell(1, 9);
callArgs = base.call;  % the plug-in inputs of the final call
[out{:}] = kavrel(wrap_scaled(base, y, X, Z, W), callArgs{:}, struct('ProfileScores', 1));
theta = reshape(out{1}, p, q);
sigma2 = out{8};
S = out{9}.ProfileScores;
e = out{9}.Residuals;
df = q * (p + d + 4 + 2 * out{7});
cd(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'matlab', 'private'));
% {covariance type, linear coefficients (j, k) that are NaN}
cases = {
  'plugin',  [1 1; 1 2]      % the plug-in's scores: projected X_1 times each W_k
  'profile', [1 1]           % profile scores: X_1 .* W_k projected, W_2^2 stays
  'robust',  [1 1]
};
for c = 1:size(cases, 1)
    switch cases{c, 1}
        case 'plugin'
            [cov, se_beta, se_theta] = parameter_covariance(out{4}, sigma2, theta, d, q);
        case 'profile'
            [cov, se_beta, se_theta] = parameter_covariance(S' * S, sigma2, theta, d, q);
        otherwise
            Se = S .* repmat(e, 1, size(S, 2));
            [cov, se_beta, se_theta] = parameter_covariance(S' * S, sigma2, theta, d, q, ...
                                                            (Se' * Se) * (n / (n - df)));
    end
    expected = false(d, q);
    nanAt = cases{c, 2};
    for r = 1:size(nanAt, 1)
        expected(nanAt(r, 1), nanAt(r, 2)) = true;
    end
    assert(isequal(isnan(se_beta), expected), [cases{c, 1} ': NaN pattern of se_beta']);
    assert(all(se_beta(~expected) > 0) && all(isfinite(se_theta(:))), cases{c, 1});
    rows = find(expected(:));
    assert(all(all(isnan(cov(rows, :)))) && all(all(isnan(cov(:, rows)))), cases{c, 1});
    other = setdiff(1:size(cov, 1), rows);
    assert(all(all(isfinite(cov(other, other)))), cases{c, 1});
end

% Dependent index covariates are refused by name, in kavrel_fit and
% zelmor_test alike: {Z, names of the dependent group in the message}.
[~, y, X, Z, W] = wrap_setup(300, 11);
zcases = {
    [Z, Z(:, 2)],                                  '{z2, z4}'
    [Z, 3 - 2 * Z(:, 1) + 0.5 * Z(:, 3)],          '{z1, z3, z4}'
    [Z(:, 1:2), Z(:, 2) + 1e-6 * Z(:, 3)],         '{z2, z3}'
    };
names = struct('Z', {{'z1', 'z2', 'z3', 'z4'}});
for c = 1:size(zcases, 1)
    Zc = zcases{c, 1};
    nm = names;
    nm.Z = nm.Z(1:size(Zc, 2));
    calls = {@() kavrel_fit(y, X, Zc, W, 'Knots', 2, 'Names', nm), ...
             @() zelmor_test(y, X, Zc, W, 'Knots', 2, 'Names', nm, 'Display', 'off')};
    for f = 1:2
        try
            calls{f}();
            error('test:noError', 'Z case %d: no error', c);
        catch err
            assert(any(strcmp(err.identifier, {'kavrel:fit:collinear', 'zelmor:test:collinear'})), ...
                   'Z case %d: %s', c, err.identifier);
            assert(~isempty(strfind(err.message, zcases{c, 2})), 'Z case %d: %s', c, err.message);
        end
    end
end
% Correlated but independent columns pass.
fit = kavrel_fit(y, X, [Z(:, 1), Z(:, 2) + 0.5 * Z(:, 1), Z(:, 3)], W, 'Knots', 2);
assert(all(isfinite(fit.theta(:))));
clear restoreDir
end
