function varargout = subsref(r, index)
%SUBSREF  R.name, R.name(...), R.name{...}: as in the struct R holds.
s = r.fields;
if nargout <= 1 && strcmp(index(end).type, '{}')
    % A brace index that gives several values would hand on only the first.
    base = s;
    if numel(index) > 1
        base = subsref(s, index(1:end - 1));
    end
    count = numel(subsref(base, struct('type', '()', 'subs', {index(end).subs})));
    if count > 1
        error('kavrel:result:severalValues', ...
              ['This index gives %d values at once; take the field out first, e.g. ' ...
               'c = fit.call; kavrel(fit.data, c{:}).'], count);
    end
end
varargout = cell(1, max(1, nargout));
[varargout{:}] = subsref(s, index);
end
