function ref_same_bits(a, b, what)
% Bitwise equality of a plug-in output a and the oracle's b: same size, same
% NaN positions, same bits elsewhere (so 0 and -0 count as different).
if ~isequal(size(a), size(b))
  error('%s: size %s (plug-in) vs %s (oracle)', what, mat2str(size(a)), mat2str(size(b)));
end
if ~isequaln(a, b)
  i = find(~(a(:) == b(:) | (isnan(a(:)) & isnan(b(:)))), 1);
  error('%s: %d entries differ, the first at %d: %.17g (plug-in) vs %.17g (oracle)', what, ...
        sum(~(a(:) == b(:) | (isnan(a(:)) & isnan(b(:))))), i, a(i), b(i));
end
k = ~isnan(a(:));
if ~isequal(typecast(a(k), 'uint64'), typecast(b(k), 'uint64'))
  error('%s: the sign of a zero differs', what);
end
end
