function fit = check_fit_result(prefix, fit, fields, what, reason)
%CHECK_FIT_RESULT  A kavrel_fit result handed back, checked field by field.
%   CHECK_FIT_RESULT(PREFIX, FIT, FIELDS) checks that FIT is a scalar struct
%   holding every field named in the cell array FIELDS with the class and
%   size a kavrel_fit result gives it, and raises '<prefix>:badFit' naming
%   the first field that is missing or wrong (what it must be and what it
%   holds). The sizes follow from theta (p x q), beta (d x q), the rows n of
%   fitted (or data) and the rows G of grid. The optional fields centre,
%   indexShift, yScale, wScale and bands are checked whenever they are
%   there, since every use of a fit reads them. WHAT (default 'The first
%   input') names the input in the message, REASON (default 'badFit') the
%   identifier's last part.
if nargin < 4 || isempty(what)
    what = 'The first input';
end
if nargin < 5
    reason = 'badFit';
end
prefix = [prefix ':' reason];
fit = plain_result(fit);
if ~isstruct(fit) || ~isscalar(fit)
    error(prefix, '%s must be a result of kavrel_fit (a scalar struct); got a %s %s.', ...
          what, size_text(fit), class(fit));
end
fields = union(fields, {'theta'});
for i = 1:numel(fields)
    if ~isfield(fit, fields{i})
        error(prefix, '%s must be a result of kavrel_fit; it has no field ''%s''.', ...
              what, fields{i});
    end
end
[p, q] = size_of(fit.theta);
expect(prefix, fit, 'theta', [p q], true, 'a real p x q matrix of unit directions');
if ~(p >= 1 && q >= 1)
    bad(prefix, 'theta', 'a real p x q matrix with p, q >= 1', fit.theta);
end
d = NaN;
if isfield(fit, 'beta')
    d = size(fit.beta, 1);
    expect(prefix, fit, 'beta', [d q], false, sprintf('a real d x %d matrix (q = %d links)', q, q));
end
n = NaN;
if isfield(fit, 'fitted')
    n = numel(fit.fitted);
elseif isfield(fit, 'data')
    n = size(fit.data, 1);
end
G = NaN;
if isfield(fit, 'grid')
    G = size(fit.grid, 1);
end
% {field, size, finite, description}; NaN in a size: not fixed by the fields given.
rules = {
    'se_beta',   [d q],     false, 'a real d x q matrix'
    'se_theta',  [p q],     false, 'a real p x q matrix'
    'K',         [1 1],     true,  'a whole number of knots'
    'h',         [1 q],     true,  'a 1 x q row of positive bandwidths'
    'sigma2',    [1 1],     false, 'a real scalar'
    'n',         [1 1],     true,  'a whole number of observations'
    'fitted',    [n 1],     false, 'a real n x 1 column'
    'residuals', [n 1],     false, 'a real n x 1 column'
    'cov',       (d + p) * q * [1 1], false, 'a real q*(d + p) square matrix'
    'data',      [n 1 + d + p + q], false, 'the n x (1 + d + p + q) matrix [y X Z W]'
    'index',     [n q],     false, 'a real n x q matrix of index values'
    'grid',      [G q],     false, 'a real G x q matrix'
    'g',         [G q],     false, 'a real G x q matrix'
    'lower',     [G q],     false, 'a real G x q matrix'
    'upper',     [G q],     false, 'a real G x q matrix'
    'spline',    [G q],     false, 'a real G x q matrix'
    'variance',  [G q],     false, 'a real G x q matrix'
    'centre',    [1 p],     true,  'a 1 x p row of column means'
    'indexShift', [1 q],    true,  'a 1 x q row'
    'yScale',    [1 1],     true,  'a positive scalar'
    'wScale',    [1 q],     true,  'a 1 x q row of positive scales'
    'zScale',    [1 p],     true,  'a 1 x p row of positive scales'
    'indexScale', [1 q],    true,  'a 1 x q row of positive factors'
    'hSD',       [1 q],     true,  'a 1 x q row of positive bandwidths'
    };
for r = 1:size(rules, 1)
    name = rules{r, 1};
    if isfield(fit, name) && (any(strcmp(name, fields)) || ...
                              any(strcmp(name, {'centre', 'indexShift', 'yScale', 'wScale', ...
                                                'zScale', 'indexScale', 'hSD'})))
        expect(prefix, fit, name, rules{r, 2}, rules{r, 3}, rules{r, 4});
    end
end
whole = {'K', 0; 'n', 1};
for r = 1:size(whole, 1)
    name = whole{r, 1};
    if any(strcmp(name, fields)) && ~(fit.(name) == round(fit.(name)) && fit.(name) >= whole{r, 2})
        bad(prefix, name, sprintf('a whole number of at least %d', whole{r, 2}), fit.(name));
    end
end
if any(strcmp('h', fields)) && any(fit.h(:) <= 0)
    bad(prefix, 'h', 'a 1 x q row of positive bandwidths', fit.h);
end
if isfield(fit, 'yScale') && ~(fit.yScale > 0)
    bad(prefix, 'yScale', 'a positive scalar', fit.yScale);
end
for name = {'wScale', 'zScale', 'indexScale', 'hSD'}
    if isfield(fit, name{1})
        v = fit.(name{1});
        if any(v(:) <= 0)
            bad(prefix, name{1}, 'a row of positive numbers', v);
        end
    end
end
if any(strcmp('call', fields)) && ~(iscell(fit.call) && numel(fit.call) >= 11)
    bad(prefix, 'call', 'the cell array of the plug-in''s inputs 2 to 12', fit.call);
end
if any(strcmp('options', fields))
    o = fit.options;
    if ~isstruct(o) || ~isscalar(o)
        bad(prefix, 'options', 'the struct of options the fit used', o);
    end
    if isfield(o, 'Level') && ~(isnumeric(o.Level) && isscalar(o.Level) && o.Level > 0 && o.Level < 1)
        bad(prefix, 'options.Level', 'one number strictly between 0 and 1', o.Level);
    end
end
if isfield(fit, 'bands')
    b = fit.bands;
    if ~isstruct(b) || ~isscalar(b) || ~isfield(b, 'method') || ~ischar(b.method)
        bad(prefix, 'bands', 'the struct of bands kavrel_fit gives (with a method)', b);
    end
    if strcmp(b.method, 'bootstrap')
        if ~isfield(b, 'replicates')
            bad(prefix, 'bands.replicates', 'a whole number of replicates', []);
        end
        B = b.replicates;
        if ~(isnumeric(B) && isreal(B) && isscalar(B) && B == round(B) && B >= 0)
            bad(prefix, 'bands.replicates', 'a whole number of replicates', B);
        end
        if ~isfield(fit, 'options') || ~isstruct(fit.options) || ~isfield(fit.options, 'BandSeed') || ...
                ~(isnumeric(fit.options.BandSeed) && isscalar(fit.options.BandSeed))
            error(prefix, ...
                  'The fit''s bootstrap bands need options.BandSeed, the seed of their replicates.');
        end
    end
end
end

function [p, q] = size_of(a)
p = size(a, 1);
q = size(a, 2);
end

function expect(prefix, fit, name, dims, finite, text)
a = fit.(name);
known = ~isnan(dims);
sz = size(a);
ok = isnumeric(a) && isreal(a) && ndims(a) == 2 && isequal(sz(known), dims(known));
if ok && finite
    ok = all(isfinite(a(:)));
end
if ~ok
    bad(prefix, name, text, a);
end
end

function bad(prefix, name, text, a)
error(prefix, 'fit.%s must be %s; got %s (a hand-edited or foreign fit?).', ...
      name, text, describe(a));
end

function s = describe(a)
if ischar(a) && size(a, 1) <= 1
    s = sprintf('the text ''%s''', a);
elseif (isnumeric(a) || islogical(a)) && isscalar(a)
    s = sprintf('the %s %g', class(a), double(a));
elseif isnumeric(a) && ~isreal(a)
    s = sprintf('a complex %s %s', size_text(a), class(a));
elseif isnumeric(a) && ~all(isfinite(a(:)))
    s = sprintf('a %s %s with NaN or Inf', size_text(a), class(a));
else
    s = sprintf('a %s %s', size_text(a), class(a));
end
end

function s = size_text(a)
s = sprintf('%dx', size(a));
s = s(1:end - 1);
end
