function s = struct(r)
%STRUCT  The plain struct of a result (its fit, if it holds one, plain too).
if ~isscalar(r)
    error('kavrel:result:notScalar', 'STRUCT takes one result; got %d.', numel(r));
end
s = r.fields;
if isfield(s, 'fit') && isa(s.fit, 'kavrel_result')
    s.fit = struct(s.fit);
end
end
