function o = check_fit_options(prefix, o, n, d, p, q)
%CHECK_FIT_OPTIONS  Validates and normalises the estimation options.
%   Returns the options with Knots as a sorted row of distinct counts,
%   Start and every start of an array Starts scaled to unit columns with
%   non-negative first entries, Starts as a level or p x q x S, Factor as
%   1 x q, Multipliers as J x q and Window as [J1 J2]. Errors carry the
%   identifiers '<prefix>:<reason>'.

% Knots: one count, or a list of candidates chosen by BIC.
v = o.Knots;
if ~isnumeric(v) || ~isreal(v) || isempty(v) || ~all(isfinite(v(:))) || ...
        any(v(:) < 0) || any(v(:) ~= round(v(:)))
    error([prefix ':badKnots'], ...
          ['Knots must be a whole number of interior knots (>= 0) or a list of such ' ...
           'candidates, e.g. 4 or 1:6; got %s.'], given_text(v));
end
o.Knots = unique(double(v(:)'));

% Order of the B-splines.
if ~is_whole(o.Order, 2) || o.Order > 12
    error([prefix ':badOrder'], 'Order must be a whole number from 2 to 12 (4 gives cubic splines); got %s.', ...
          given_text(o.Order));
end
o.Order = double(o.Order);
m = o.Order;

kmax = o.Knots(end);
dof = q * (p + d + m + 2 * kmax);
if n - dof < 1
    error([prefix ':tooFewObservations'], ...
          ['%d observations are too few for this model: with %d knots per link it needs more than ' ...
           'q*(p + d + Order + 2*K) = %d. Use fewer knots (Knots), a lower Order, fewer covariates, or more data.'], ...
          n, kmax, dof);
end

% Starting directions.
if ~isempty(o.Start)
    s = o.Start;
    if ~isnumeric(s) || ~isreal(s) || ~isequal(size(s), [p q]) || ~all(isfinite(s(:)))
        error([prefix ':badStart'], ...
              'Start must be a finite real %d x %d matrix (one starting direction per column); got a %dx%d %s.', ...
              p, q, size(s, 1), size(s, 2), class(s));
    end
    s = double(s);
    if any(all(s == 0, 1))
        error([prefix ':badStart'], 'Every column of Start must be a non-zero direction.');
    end
    % The plug-in brings every start to unit length with a non-negative first entry.
    o.Start = s;
end

% Start set: a level of the built-in set, or given starts (p x q x S).
v = o.Starts;
if ~isnumeric(v) || ~isreal(v) || isempty(v) || ~all(isfinite(v(:)))
    error([prefix ':badStarts'], ...
          ['Starts must be a level 1, 2 or 3 of the built-in start set or a finite %d x %d x S ' ...
           'array of starting directions; got %s.'], p, q, given_text(v));
end
v = double(v);
if isscalar(v)
    if ~any(v == [1 2 3])
        error([prefix ':badStarts'], 'A scalar Starts is a level of the built-in start set: 1, 2 or 3; got %g.', v);
    end
else
    if size(v, 1) ~= p || size(v, 2) ~= q
        error([prefix ':badStarts'], ...
              'Starts must be a %d x %d x S array (one starting direction per column); got a %s array.', ...
              p, q, sprintf('%dx', size(v)));
    end
    v = reshape(v, p, q, []);
    for s = 1:size(v, 3)
        if any(all(v(:, :, s) == 0, 1))
            error([prefix ':badStarts'], 'Every column of every start in Starts must be a non-zero direction.');
        end
    end
end
o.Starts = v;

% Evaluation grid: a point count or a G x q matrix.
g = o.Grid;
if ~isnumeric(g) || ~isreal(g) || isempty(g) || ~all(isfinite(g(:)))
    error([prefix ':badGrid'], ...
          'Grid must be a number of points (e.g. 50) or a finite G x %d matrix of evaluation points; got %s.', ...
          q, given_text(g));
end
if isscalar(g)
    if ~is_whole(g, 1) || g > 1e6
        error([prefix ':badGrid'], ...
              'A scalar Grid is a number of points and must be a whole number from 1 to 1e6; got %g.', g);
    end
elseif size(g, 2) ~= q
    error([prefix ':badGrid'], ...
          'Grid must have one column of evaluation points per link (%d columns); got %d columns.', q, size(g, 2));
end
o.Grid = full(double(g));

% Bandwidth rule or search.
if isa(o.Bandwidth, 'string') && isscalar(o.Bandwidth)
    o.Bandwidth = char(o.Bandwidth);
end
if ~ischar(o.Bandwidth) || ~any(strcmpi(o.Bandwidth, {'rule', 'search'}))
    hint = '';
    if isnumeric(o.Bandwidth)
        hint = [' For bandwidths of your own, keep ''rule'' and scale it: h_k = ' ...
                '1.06*Std(U_k)*Factor_k, so a fit with Factor f and bandwidths fit.h gets ' ...
                'bandwidths h with ''Factor'', f .* h ./ fit.h (f is n^(-1/5) by default).'];
    end
    error([prefix ':badBandwidth'], ...
          'Bandwidth must be ''rule'' (rule of thumb) or ''search'' (MSE search); got %s.%s', ...
          given_text(o.Bandwidth), hint);
end
o.Bandwidth = lower(o.Bandwidth);

% Factors of the rule-of-thumb scale 1.06*Std(U_k)*f_k.
f = o.Factor;
if isempty(f)
    f = n ^ (-1 / 5);
end
if ~isnumeric(f) || ~isreal(f) || ~(numel(f) == 1 || numel(f) == q) || ...
        ~all(isfinite(f(:))) || any(f(:) <= 0)
    error([prefix ':badFactor'], ...
          ['Factor must be one positive number or %d positive numbers (one per link); the ' ...
           'default is n^(-1/5); got %s.'], q, given_text(f));
end
o.Factor = double(f(:)') .* ones(1, q);

% Window [J1 J2] of the bias fit and the search.
w = o.Window;
if ~isnumeric(w) || ~isreal(w) || ~(numel(w) == 1 || numel(w) == 2) || ...
        ~all(arrayfun(@(x) is_whole(x, 0), w(:)')) || any(w(:) > 1e5)
    error([prefix ':badWindow'], ...
          ['Window must be [J1 J2] (or one J for both): whole numbers from 0 to 1e5 of ' ...
           'neighbouring bandwidths below and above; got %s.'], given_text(w));
end
w = double(w(:)');
if numel(w) == 1
    w = [w w];
end
o.Window = w;

% Terms of the bias polynomial.
if ~is_whole(o.BiasTerms, 0)
    error([prefix ':badBiasTerms'], 'BiasTerms must be a whole number >= 0 (0 turns the bias estimate off); got %s.', ...
          given_text(o.BiasTerms));
end
o.BiasTerms = double(o.BiasTerms);
if 2 * w(1) + 1 < o.BiasTerms + 1
    error([prefix ':badBiasTerms'], ...
          'BiasTerms = %d needs a window of at least %d bandwidths, but Window(1) = %d gives 2*J1 + 1 = %d; lower BiasTerms or widen Window.', ...
          o.BiasTerms, o.BiasTerms + 1, w(1), 2 * w(1) + 1);
end

% Multipliers of the search grid.
r = o.Multipliers;
if ~isnumeric(r) || ~isreal(r) || isempty(r) || ~all(isfinite(r(:))) || any(r(:) <= 0)
    error([prefix ':badMultipliers'], 'Multipliers must be positive finite numbers (a vector, or J x %d); got %s.', ...
          q, given_text(r));
end
r = double(r);
if isvector(r)
    r = repmat(r(:), 1, q);
elseif size(r, 2) ~= q
    error([prefix ':badMultipliers'], ...
          'A matrix of Multipliers needs one column per link (%d columns); got %d.', q, size(r, 2));
end
if strcmp(o.Bandwidth, 'search') && size(r, 1) <= w(1) + w(2) + 1
    error([prefix ':badMultipliers'], ...
          'The search needs more than J1 + J2 + 1 = %d Multipliers per link; got %d.', ...
          w(1) + w(2) + 1, size(r, 1));
end
o.Multipliers = r;

% Fit controls.
t = o.Tolerance;
if ~isnumeric(t) || ~isreal(t) || ~isscalar(t) || ~isfinite(t) || t < 0
    error([prefix ':badTolerance'], 'Tolerance must be one finite number >= 0 (e.g. 1e-6); got %s.', ...
          given_text(t));
end
o.Tolerance = double(t);
if ~is_whole(o.MaxIterations, 1)
    error([prefix ':badMaxIterations'], 'MaxIterations must be a whole number of at least 1; got %s.', ...
          given_text(o.MaxIterations));
end
o.MaxIterations = double(o.MaxIterations);

lv = o.Level;
if ~isnumeric(lv) || ~isreal(lv) || ~isscalar(lv) || ~(lv > 0 && lv < 1)
    error([prefix ':badLevel'], 'Level must be one number strictly between 0 and 1 (e.g. 0.95); got %s.', ...
          given_text(lv));
end
o.Level = double(lv);

cv = o.Covariance;
if isa(cv, 'string') && isscalar(cv)
    cv = char(cv);
end
if ~ischar(cv) || ~any(strcmpi(cv, {'plugin', 'profile', 'robust'}))
    error([prefix ':badCovariance'], 'Covariance must be ''plugin'', ''profile'' or ''robust''; got %s.', ...
          given_text(cv));
end
o.Covariance = lower(cv);

bd = o.Bands;
if isa(bd, 'string') && isscalar(bd)
    bd = char(bd);
end
if ~ischar(bd) || ~any(strcmpi(bd, {'bootstrap', 'plugin'}))
    error([prefix ':badBands'], 'Bands must be ''bootstrap'' or ''plugin''; got %s.', given_text(bd));
end
o.Bands = lower(bd);
if ~is_whole(o.BandReplicates, 2) || o.BandReplicates > 1e6
    error([prefix ':badBandReplicates'], 'BandReplicates must be a whole number from 2 to 1e6; got %s.', ...
          given_text(o.BandReplicates));
end
o.BandReplicates = double(o.BandReplicates);
if ~is_whole(o.BandSeed, 0) || o.BandSeed > 2147483647
    error([prefix ':badBandSeed'], ...
          'BandSeed must be a whole number from 0 to 2147483647; got %s.', given_text(o.BandSeed));
end
o.BandSeed = double(o.BandSeed);
o.Threads = check_threads(prefix, o.Threads);
kr = o.KeepReplicates;
if ~(islogical(kr) || isnumeric(kr)) || ~isscalar(kr) || ~isreal(kr) || isnan(kr)
    error([prefix ':badKeepReplicates'], 'KeepReplicates must be true or false; got %s.', ...
          given_text(kr));
end
o.KeepReplicates = logical(kr);
sd = o.Standardise;
if ~((islogical(sd) || isnumeric(sd)) && isscalar(sd) && (sd == 0 || sd == 1))
    error([prefix ':badStandardise'], 'Standardise must be true or false; got %s.', given_text(sd));
end
o.Standardise = logical(sd);
if ~isempty(o.FitsAtOnce)
    if ~is_whole(o.FitsAtOnce, 1) || o.FitsAtOnce > 1024
        error([prefix ':badFitsAtOnce'], ...
              'FitsAtOnce must be [] or a whole number from 1 to 1024; got %s.', ...
              given_text(o.FitsAtOnce));
    end
    o.FitsAtOnce = double(o.FitsAtOnce);
end
if ~isfield(o, 'KernelSums')
    o.KernelSums = 'exact';  % the test's fit: its kernel sums are exact
end
ks = o.KernelSums;
if isa(ks, 'string') && isscalar(ks)
    ks = char(ks);
end
if ~ischar(ks) || ~any(strcmpi(ks, {'exact', 'running'}))
    error([prefix ':badKernelSums'], 'KernelSums must be ''exact'' or ''running''; got %s.', ...
          given_text(ks));
end
o.KernelSums = lower(ks);
if ~isfield(o, 'BandRange')
    o.BandRange = [];  % the test's fit: always every band replicate
end
r = o.BandRange;
if ~isempty(r)
    B = o.BandReplicates;
    if ~(isnumeric(r) && isreal(r) && numel(r) == 2 && all(isfinite(r(:))) && ...
         all(r(:) == round(r(:))) && r(1) >= 1 && r(1) <= r(2) && r(2) <= B)
        error([prefix ':badBandRange'], ...
              'BandRange must be [first last] with 1 <= first <= last <= BandReplicates = %d; got %s.', ...
              B, given_text(r));
    end
    if ~strcmp(o.Bands, 'bootstrap')
        error([prefix ':badBandRange'], ...
              'BandRange is a share of the bootstrap bands; it needs Bands ''bootstrap'', not ''%s''.', ...
              o.Bands);
    end
    o.BandRange = double(r(:)');
end
if ~isfield(o, 'Parallel')
    o.Parallel = false;  % the test's fit, whose Parallel is the test's
end
v = o.Parallel;
if islogical(v) && isscalar(v)
    o.Parallel = 1;
    if v
        o.Parallel = host_cores();
        if ~isempty(o.Threads)
            o.Parallel = o.Threads;  % one worker process per thread asked for
        end
    end
elseif isnumeric(v) && isreal(v) && isscalar(v) && isfinite(v) && v == round(v) && v >= 1
    o.Parallel = double(v);
else
    error([prefix ':badParallel'], ...
          'Parallel must be true, false or a whole number of worker processes (at least 1).');
end
end

function ok = is_whole(v, least)
ok = isnumeric(v) && isreal(v) && isscalar(v) && isfinite(v) && v == round(v) && v >= least;
end
