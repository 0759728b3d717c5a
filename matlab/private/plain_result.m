function r = plain_result(r)
%PLAIN_RESULT  A kavrel_result as its plain struct (its fit plain too).
%   Anything else comes back as given, for the caller's checks to judge.
if isa(r, 'kavrel_result') && isscalar(r)
    r = struct(r);
end
end
