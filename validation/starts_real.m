function starts_real(csvfile)
%STARTS_REAL  Column order and signs of Z on a real data set (Boston housing).
%   starts_real(csvfile) reads the 506 x 14 table written by
%   validation/run_starts_real.sh (MASS::Boston: crim zn indus chas nox rm
%   age dis rad tax ptratio black lstat medv) and fits, with kavrel_fit's
%   defaults, y = log(medv) for every order (6) and sign pattern (8) of the
%   three index covariates, each column centred and scaled to unit standard
%   deviation:
%     A: Z = (nox, indus, zn), X = (rm, ptratio), W = 1;
%     B: Z = (rad, zn, tax) (many tied values), X = (rm, ptratio), W = 1;
%     C: Z = (nox, indus, zn), X = rm, W = (1, lstat standardised).
%   For each it prints the knot counts found, the largest relative
%   difference of the residual sums from the original order's, and the
%   largest difference of the directions mapped back to the original order.
here = fileparts(mfilename('fullpath'));
addpath(fullfile(here, '..', 'matlab'));
warning('off', 'kavrel:fit:notConverged');
raw = csvread(csvfile, 1, 0);
col = @(name) raw(:, strcmp({'crim', 'zn', 'indus', 'chas', 'nox', 'rm', 'age', 'dis', 'rad', ...
                             'tax', 'ptratio', 'black', 'lstat', 'medv'}, name));
standard = @(v) (v - mean(v)) / std(v);
n = size(raw, 1);
y = log(col('medv'));
cases = {
    'A: Z = nox, indus, zn; W = 1', [col('nox') col('indus') col('zn')], [col('rm') col('ptratio')], ones(n, 1)
    'B: Z = rad, zn, tax; W = 1', [col('rad') col('zn') col('tax')], [col('rm') col('ptratio')], ones(n, 1)
    'C: Z = nox, indus, zn; W = 1, lstat', [col('nox') col('indus') col('zn')], col('rm'), [ones(n, 1) standard(col('lstat'))]
    };
orders = perms(1:3);
orders = orders(end:-1:1, :);
fprintf('| case | fits | knot counts | reference sum | largest relative sum difference | largest direction difference | NaN fits |\n');
fprintf('|---|---:|---|---:|---:|---:|---:|\n');
for c = 1:size(cases, 1)
    [name, Z0, X, W] = cases{c, :};
    Z = [standard(Z0(:, 1)) standard(Z0(:, 2)) standard(Z0(:, 3))];
    ref = kavrel_fit(y, X, Z, W);
    q = size(W, 2);
    Ks = [];
    relRss = 0; dirErr = 0; nanFits = 0; fits = 0;
    for o = 1:size(orders, 1)
        for s = 0:7
            perm = orders(o, :);
            sgn = 1 - 2 * [bitand(s, 1) > 0, bitand(s, 2) > 0, bitand(s, 4) > 0];
            fz = kavrel_fit(y, X, Z(:, perm) .* repmat(sgn, n, 1), W);
            fits = fits + 1;
            Ks(end + 1) = fz.K; %#ok<AGROW>
            if any(isnan(fz.theta(:))) || ~isfinite(fz.rss)
                nanFits = nanFits + 1;
                continue;
            end
            back = zeros(3, q);
            back(perm, :) = fz.theta .* repmat(sgn(:), 1, q);
            back = back .* repmat(sign(back(1, :)), 3, 1);
            relRss = max(relRss, abs(fz.rss - ref.rss) / ref.rss);
            dirErr = max(dirErr, max(abs(back(:) - ref.theta(:))));
        end
    end
    kText = '';
    for K = unique(Ks)
        kText = [kText sprintf('K=%d: %d ', K, sum(Ks == K))]; %#ok<AGROW>
    end
    fprintf('| %s | %d | %s| %.10g | %.2e | %.2e | %d |\n', name, fits, kText, ref.rss, relRss, ...
            dirErr, nanFits);
end
end
