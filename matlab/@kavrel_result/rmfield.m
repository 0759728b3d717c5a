function r = rmfield(r, names)
%RMFIELD  R without the field(s) NAMES.
r.fields = rmfield(r.fields, names);
end
