function r = subsasgn(r, index, value)
%SUBSASGN  R.name = value (and deeper): as in the struct R holds.
if ~strcmp(index(1).type, '.')
    error('kavrel:result:badIndex', 'A result is one struct: assign its fields, R.name = value.');
end
r.fields = subsasgn(r.fields, index, value);
end
