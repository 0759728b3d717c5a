function names = check_names(prefix, given, d, p, q)
%CHECK_NAMES  Names of the response and of the columns of X, Z and W.
%   given is [] or a struct with any of the fields y (text), X, Z and W
%   (cell arrays of d, p and q texts). Missing fields get the names y,
%   x1..xd, z1..zp and w1..wq. Errors: '<prefix>:badNames'.
names = struct('y', 'y', 'X', {default_names('x', d)}, 'Z', {default_names('z', p)}, ...
               'W', {default_names('w', q)});
if isempty(given)
    return;
end
if ~isstruct(given) || ~isscalar(given)
    error([prefix ':badNames'], ...
          'Names must be a struct with fields y (text) and X, Z, W (cell arrays of %d, %d and %d texts).', d, p, q);
end
fields = fieldnames(given);
counts = struct('X', d, 'Z', p, 'W', q);
for i = 1:numel(fields)
    f = fields{i};
    v = given.(f);
    if strcmp(f, 'y')
        if ~is_text(v)
            error([prefix ':badNames'], 'Names.y must be a text.');
        end
        names.y = char(v);
    elseif any(strcmp(f, {'X', 'Z', 'W'}))
        if isa(v, 'string')
            v = cellstr(v);
        end
        if ~iscell(v) || numel(v) ~= counts.(f) || ~all(cellfun(@is_text, v(:)'))
            error([prefix ':badNames'], 'Names.%s must be a cell array of %d texts, one per column of %s.', ...
                  f, counts.(f), f);
        end
        names.(f) = cellfun(@char, v(:)', 'UniformOutput', false);
    else
        error([prefix ':badNames'], 'Names has an unknown field ''%s''; the fields are y, X, Z and W.', f);
    end
end
end

function c = default_names(stem, count)
c = cell(1, count);
for i = 1:count
    c{i} = sprintf('%s%d', stem, i);
end
end

function ok = is_text(v)
ok = (ischar(v) && size(v, 1) <= 1) || (isa(v, 'string') && isscalar(v));
end
