function t = isfield(r, names)
%ISFIELD  Whether the struct R holds the field(s) NAMES.
t = isfield(r.fields, names);
end
