function [opts, given] = parse_options(prefix, defaults, args)
%PARSE_OPTIONS  Name-value pairs onto a struct of defaults.
%   [opts, given] = parse_options(prefix, defaults, args) matches every name
%   in the cell array args (name, value, name, value, ...) against the field
%   names of the struct defaults, ignoring case, and returns the defaults
%   with the given values in place. given has the same fields, true where
%   the caller supplied the option. Errors carry the identifier
%   '<prefix>:optionPairs' (an odd number of arguments or a name that is not
%   text) or '<prefix>:unknownOption'.

names = fieldnames(defaults);
opts = defaults;
given = struct();
for i = 1:numel(names)
    given.(names{i}) = false;
end
if mod(numel(args), 2) ~= 0
    error([prefix ':optionPairs'], ...
          'Options come as name-value pairs; got %d trailing arguments. Give each option name followed by its value.', ...
          numel(args));
end
for i = 1:2:numel(args)
    name = args{i};
    if isa(name, 'string') && isscalar(name)
        name = char(name);
    end
    if ~ischar(name) || isempty(name) || size(name, 1) ~= 1
        error([prefix ':optionPairs'], ...
              'Argument %d must be an option name (text); valid names: %s.', ...
              i + 4, strjoin(names', ', '));
    end
    hit = find(strcmpi(name, names));
    if isempty(hit)
        error([prefix ':unknownOption'], ...
              'Unknown option ''%s''. Valid options: %s.', name, strjoin(names', ', '));
    end
    opts.(names{hit}) = args{i + 1};
    given.(names{hit}) = true;
end
end
