function s = text_of(v)
%TEXT_OF  A char row or scalar string as char; anything else as ''.
if isa(v, 'string') && isscalar(v)
    s = char(v);
elseif ischar(v)
    s = v;
else
    s = '';
end
end
