function s = given_text(v)
%GIVEN_TEXT  A short description of a value for an error message.
%   'a char ''yes''', 'a 1x3 double', 'a cell', 'a function handle', 'empty'...
if isempty(v) && ~ischar(v)
    s = sprintf('an empty %s', class(v));
    return;
end
kind = class(v);
if ischar(v) && size(v, 1) <= 1
    text = v;
    if numel(text) > 20
        text = [text(1:17) '...'];
    end
    s = sprintf('a char ''%s''', text);
elseif isa(v, 'function_handle')
    s = 'a function handle';
elseif isscalar(v) && (isnumeric(v) || islogical(v))
    s = sprintf('a %s %s', kind, num2str(v));
else
    dims = sprintf('%dx', size(v));
    s = sprintf('a %s %s', dims(1:end - 1), kind);
end
end
