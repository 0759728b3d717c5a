function [y, X, Z, W, used] = check_data(prefix, y, X, Z, W, missing)
%CHECK_DATA  Response and covariate blocks as full real double matrices.
%   Checks that y is a vector of n values, X an n x d matrix (d may be 0:
%   [] is accepted), Z an n x p matrix with p >= 1 and W an n x q matrix with
%   q >= 1, all real and finite, and that neither X nor Z holds a constant
%   column (each link already carries its own level, and a constant index
%   covariate shifts the index without changing the fit). Errors carry the
%   identifiers '<prefix>:<reason>'.
%   With missing = 'omit' the rows holding a NaN in y, X, Z or W are dropped
%   first (an error '<prefix>:noCompleteRows' if none is left); used is the
%   n x 1 logical vector of the rows kept (all true otherwise).

labels = {'y', 'X', 'Z', 'W'};
blocks = {y, X, Z, W};
for b = 1:4
    a = blocks{b};
    if ~(isnumeric(a) || islogical(a)) || ~isreal(a)
        error([prefix ':notReal'], '%s must be a real numeric array; got a %s array%s.', ...
              labels{b}, class(a), pick(isnumeric(a) && ~isreal(a), ' with complex values', ''));
    end
    if ndims(a) > 2
        error([prefix ':sizeMismatch'], '%s must be a matrix (2-D); got %d dimensions.', ...
              labels{b}, ndims(a));
    end
    blocks{b} = full(double(a));
end
y = blocks{1};
X = blocks{2};
Z = blocks{3};
W = blocks{4};

if ~isvector(y) || isempty(y)
    error([prefix ':sizeMismatch'], ...
          'y must be a non-empty vector of n responses; got a %dx%d array.', size(y, 1), size(y, 2));
end
y = y(:);
n = numel(y);
if isempty(X) && size(X, 1) ~= n
    X = zeros(n, 0);
end
if size(X, 1) ~= n || size(Z, 1) ~= n || size(W, 1) ~= n
    error([prefix ':sizeMismatch'], ...
          'X, Z and W must have one row per response (%d rows); got %d, %d and %d rows.', ...
          n, size(X, 1), size(Z, 1), size(W, 1));
end
if size(Z, 2) < 1
    error([prefix ':sizeMismatch'], 'Z must have at least one column (the index covariates).');
end
if size(W, 2) < 1
    error([prefix ':sizeMismatch'], ...
          'W must have at least one column (use ones(n, 1) for a model with a single link).');
end

used = true(n, 1);
if nargin > 5 && strcmp(missing, 'omit')
    used = ~any(isnan([y X Z W]), 2);
    if ~any(used)
        error([prefix ':noCompleteRows'], ...
              'Every one of the %d rows holds a NaN in y, X, Z or W; no observation is left to fit: %s.', ...
              n, nan_columns({y, X, Z, W}, labels));
    end
    y = y(used);
    X = X(used, :);
    Z = Z(used, :);
    W = W(used, :);
end

blocks = {y, X, Z, W};
for b = 1:4
    bad = ~isfinite(blocks{b});
    if any(bad(:))
        [r, c] = find(bad, 1);
        rows = find(used);
        error([prefix ':nonFinite'], ...
              '%s holds a NaN or Inf value (first at row %d, column %d); remove or impute those observations.', ...
              labels{b}, rows(r), c);
    end
end
reasons = {'', 'each link carries its own level through its link function', ...
           'a constant index covariate only shifts the index'};
for b = [2 3]
    a = blocks{b};
    for j = 1:size(a, 2)
        if all(a(:, j) == a(1, j))
            error([prefix ':constantColumn'], 'Column %d of %s is constant; drop it (%s).', ...
                  j, labels{b}, reasons{b});
        end
    end
end
end

function s = nan_columns(blocks, labels)
% Names the columns that are NaN in every row, or else the one with the most NaN.
names = {};
worst = '';
most = -1;
for b = 1:numel(blocks)
    counts = sum(isnan(blocks{b}), 1);
    for j = 1:numel(counts)
        if size(blocks{b}, 2) == 1
            name = labels{b};
        else
            name = sprintf('column %d of %s', j, labels{b});
        end
        if counts(j) == size(blocks{b}, 1)
            names{end + 1} = name; %#ok<AGROW>
        elseif counts(j) > most
            most = counts(j);
            worst = name;
        end
    end
end
if ~isempty(names)
    s = sprintf('%s %s NaN in every row (drop it or fill it in)', strjoin(names, ', '), ...
                pick(numel(names) == 1, 'is', 'are'));
else
    s = sprintf('no column is NaN throughout; %s has the most NaN values (%d)', worst, most);
end
end
