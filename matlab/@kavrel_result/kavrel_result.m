function r = kavrel_result(s)
%KAVREL_RESULT  A result of kavrel_fit or zelmor_test that prints briefly.
%   R = KAVREL_RESULT(S) wraps the struct S that kavrel_fit, zelmor_test or
%   zelmor_test_combine made. R reads and assigns like that struct (R.theta,
%   R.bands.sd, R.fit.h, R.x = v, R.(name)), and isfield, rmfield, fieldnames
%   and getfield/setfield work on it; STRUCT(R) is the plain struct. Typing
%   R without a semicolon prints a compact view (DISP(STRUCT(R)) every
%   field); save and load keep it (with this folder on the path). An index
%   that gives several values at once, like R.call{:}, needs the field taken
%   out first: c = R.call; kavrel(R.data, c{:}).
if nargin == 0
    s = struct();
end
if isa(s, 'kavrel_result')
    r = s;
    return;
end
if ~isstruct(s) || ~isscalar(s)
    error('kavrel:result:notStruct', 'A kavrel_result wraps one struct; got a %s.', class(s));
end
r = class(struct('fields', s), 'kavrel_result');
end
