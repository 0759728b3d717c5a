function names = fieldnames(r, varargin)
%FIELDNAMES  The field names of the struct R holds.
names = fieldnames(r.fields);
end
