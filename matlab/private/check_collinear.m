function check_collinear(prefix, X, W, names, Z)
%CHECK_COLLINEAR  Refuses a design whose columns are linearly dependent.
%   The parametric part of the model has the columns W_k .* X_j (the linear
%   terms) and W_k (the constant that the spline of link k holds) for every
%   link k and covariate j. Each column is scaled to unit length, so the
%   test does not depend on the units of X and W; the design counts as
%   collinear when a pivoted QR decomposition of the scaled columns has a
%   diagonal entry |R(i,i)| <= 1e-4: a column within 1e-4 of its length of
%   the span of the others. Exact dependence (a constant combination of X
%   columns, an X column equal to a W column, proportional W columns,
%   duplicate X columns, a zero W column) leaves rounding noise there; a
%   column that close to the others is also refused, because the plug-ins'
%   least-squares fits of such designs return NaN coefficients (they give up
%   on a scaled triangular factor with |R(i,i)| < 1e-4). The error
%   '<prefix>:collinear' names every group of dependent columns.
%
%   With Z, the index covariates are checked the same way: their columns,
%   each centred (a constant shift of the index is the link's) and scaled
%   to unit length, must be independent, or the directions are not
%   identified (a repeated Z column splits its weight arbitrarily).
[n, d] = size(X);
q = size(W, 2);
tolerance = 1e-4;
cols = q * (d + 1);
A = zeros(n, cols);
labels = cell(1, cols);
c = 0;
for k = 1:q
    c = c + 1;
    A(:, c) = W(:, k);
    labels{c} = names.W{k};
    for j = 1:d
        c = c + 1;
        A(:, c) = W(:, k) .* X(:, j);
        labels{c} = [names.W{k} '.*' names.X{j}];
    end
end
groups = dependent_groups(A, labels, tolerance);
if ~isempty(groups)
    error([prefix ':collinear'], ...
          ['The parametric design (columns W_k and W_k.*X_j) is collinear; linearly dependent: %s. ' ...
           'Drop a column of each group: each link already holds a constant, and a constant X column, ' ...
           'an X column equal to a W column or a repeated column adds nothing (the test: a column ' ...
           'within 1e-4 of its length of the span of the others counts as dependent).'], ...
          strjoin(groups, '; '));
end
if nargin > 4
    p = size(Z, 2);
    centred = Z - repmat(sum(Z, 1) / size(Z, 1), size(Z, 1), 1);
    groups = dependent_groups(centred, names.Z(1:p), tolerance);
    if ~isempty(groups)
        error([prefix ':collinear'], ...
              ['The index covariates Z are collinear; linearly dependent (after centring): %s. ' ...
               'Drop a column of each group: a repeated Z column (or one that is a combination of ' ...
               'others plus a constant) leaves the directions unidentified (the test: a centred ' ...
               'column within 1e-4 of its length of the span of the others counts as dependent).'], ...
              strjoin(groups, '; '));
    end
end
end

function groups = dependent_groups(A, labels, tolerance)
% Each column of A within tolerance (relative to its length) of the span of
% the others, as a text naming it with the columns it is a combination of.
cols = size(A, 2);
for c = 1:cols
    len = norm(A(:, c));
    if len > 0
        A(:, c) = A(:, c) / len;
    end
end
[~, R, order] = qr(A, 0);
diagonal = abs(diag(R))';
% The diagonal does not increase along the pivots; fewer rows than columns
% leave the last columns without one.
rank = numel(diagonal);
small = find(diagonal <= tolerance, 1);
if ~isempty(small)
    rank = small - 1;
end
groups = {};
if rank == cols
    return;
end
% Each dependent column with the independent columns it is a combination of.
kept = order(1:rank);
for i = rank + 1:cols
    coef = R(1:rank, 1:rank) \ R(1:rank, i);
    involved = sort([order(i), kept(abs(coef') > 1e-6 * max([abs(coef'), 1]))]);
    if numel(involved) == 1
        groups{end + 1} = sprintf('%s is zero', labels{involved}); %#ok<AGROW>
    else
        groups{end + 1} = sprintf('{%s}', strjoin(labels(involved), ', ')); %#ok<AGROW>
    end
end
end
