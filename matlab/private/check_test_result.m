function res = check_test_result(prefix, res, what, reason)
%CHECK_TEST_RESULT  A zelmor_test result handed back, checked field by field.
%   Raises '<prefix>:<reason>' (REASON default 'badResult') naming the first
%   field that is missing or not what zelmor_test gives it: the sums RSS0,
%   RSS1 and statistic and pvalue (real scalars), B and tested (whole
%   numbers, 1 <= tested <= q), null and scheme (their names), boot
%   (replicates x 2) and bootstat, replicates ([first last]), K and h (the
%   fit's) and fit (a kavrel_fit result, see CHECK_FIT_RESULT). WHAT (default
%   'The input') names the input in the message.
if nargin < 3 || isempty(what)
    what = 'The input';
end
if nargin < 4
    reason = 'badResult';
end
id = [prefix ':' reason];
if ~isstruct(res) || ~isscalar(res)
    error(id, '%s must be a result of zelmor_test (a scalar struct); got a %s.', what, class(res));
end
needed = {'RSS0', 'RSS1', 'statistic', 'pvalue', 'B', 'tested', 'null', 'scheme', 'fit', 'K', 'h'};
for i = 1:numel(needed)
    if ~isfield(res, needed{i})
        error(id, '%s must be a result of zelmor_test; it has no field ''%s''.', what, needed{i});
    end
end
check_fit_result(prefix, res.fit, {'beta', 'h', 'K'}, sprintf('%s''s field fit', what), reason);
q = size(res.fit.theta, 2);
for f = {'RSS0', 'RSS1', 'statistic', 'pvalue'}
    v = res.(f{1});
    if ~(isnumeric(v) && isreal(v) && isscalar(v))
        bad(id, f{1}, 'a real scalar', v);
    end
end
if ~is_whole(res.B, 0)
    bad(id, 'B', 'a whole number of replicates', res.B);
end
if ~(is_whole(res.tested, 1) && res.tested <= q)
    bad(id, 'tested', sprintf('a whole number of links from 1 to q = %d', q), res.tested);
end
if ~(ischar(res.null) && any(strcmp(res.null, {'zero', 'constant', 'linear'})))
    bad(id, 'null', '''zero'', ''constant'' or ''linear''', res.null);
end
if ~(ischar(res.scheme) && any(strcmp(res.scheme, {'residual', 'normal', 'mammen'})))
    bad(id, 'scheme', '''mammen'', ''normal'' or ''residual''', res.scheme);
end
if ~(is_whole(res.K, 0))
    bad(id, 'K', 'a whole number of knots', res.K);
end
if ~(isnumeric(res.h) && isreal(res.h) && isequal(size(res.h), [1 q]))
    bad(id, 'h', sprintf('a 1 x %d row of bandwidths', q), res.h);
end
if isfield(res, 'replicates')
    r = res.replicates;
    if ~(isnumeric(r) && isreal(r) && numel(r) == 2 && all(r(:) == round(r(:))))
        bad(id, 'replicates', '[first last], whole numbers', r);
    end
    if isfield(res, 'boot')
        count = max(0, r(2) - r(1) + 1);
        if ~(isnumeric(res.boot) && isreal(res.boot) && isequal(size(res.boot), [count 2]))
            bad(id, 'boot', sprintf('a %d x 2 matrix (replicates %d to %d)', count, r(1), r(2)), res.boot);
        end
    end
end
end

function ok = is_whole(v, least)
ok = isnumeric(v) && isreal(v) && isscalar(v) && isfinite(v) && v == round(v) && v >= least;
end

function bad(id, name, text, a)
if ischar(a)
    got = sprintf('the text ''%s''', a);
elseif isnumeric(a) && isscalar(a)
    got = sprintf('the %s %g', class(a), a);
else
    got = sprintf('a %s %s', strjoin(arrayfun(@(x) sprintf('%d', x), size(a), 'UniformOutput', false), 'x'), class(a));
end
error(id, 'Field %s of a zelmor_test result must be %s; got %s (a hand-edited or foreign result?).', ...
      name, text, got);
end
