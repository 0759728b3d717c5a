function t = check_test_options(prefix, o, given, n, q)
%CHECK_TEST_OPTIONS  Validates the test options of zelmor_test (see its help).
%   O holds the parsed options, GIVEN which of them the caller gave, N the
%   rows used and Q the links. Returns T with fields tested (q1), nullType
%   (0 zero, 1 constant, 2 linear: the plug-in's number) and null (its
%   name), scheme (0 residual, 1 normal, 2 two-point) and schemeName, B,
%   draws (n x B as the plug-in reads them: 0-based row numbers for
%   'residual', or [] for the plug-in's seeding), seed ([] or the seed),
%   display (true or false), workers (processes; -1: one per thread of the
%   plug-in, known after its first call), first and last (the
%   replicate range), trim (0 or 1), statistic (0 kernel, 1 spline) and
%   statisticName, residuals (0 null, 1 alternative), leverage (1: the
%   residuals rescaled by their leverage, the plug-in's Leverage),
%   residualsName, knotChoice (0 fixed, 1 repeat) and knotChoiceName.
%   Errors carry the identifiers
%   '<prefix>:<reason>'.
t = struct();
q1 = o.Tested;
if ~(isnumeric(q1) && isreal(q1) && isscalar(q1) && isfinite(q1) && q1 == round(q1) && ...
        q1 >= 1 && q1 <= q)
    error([prefix ':badTested'], ...
          'Tested must be a whole number of links from 1 to q = %d (the last Tested links are tested).', q);
end
t.tested = q1;
[t.nullType, t.null] = choice(prefix, 'Null', o.Null, {'zero', 'constant', 'linear'}, ...
                              'Null must be ''zero'', ''constant'' or ''linear''.');
% Position - 1 is the plug-in's scheme number (0 resampling, 1 normal, 2 two-point).
[t.scheme, t.schemeName] = choice(prefix, 'Scheme', o.Scheme, {'residual', 'normal', 'mammen'}, ...
                                  'Scheme must be ''mammen'', ''normal'' or ''residual''.');
scheme = t.scheme;
B = o.Bootstrap;
if ~(isnumeric(B) && isreal(B) && isscalar(B) && isfinite(B) && B == round(B) && B >= 0 ...
      && B <= 2147483647)
    error([prefix ':badBootstrap'], ...
          'Bootstrap must be a whole number of replicates from 0 to 2147483647 (e.g. 499).');
end
draws = o.Draws;
seed = o.Seed;
if ~isempty(seed)
    if ~isempty(draws)
        error([prefix ':seedWithDraws'], ...
              'Give either Seed (draws from the generator) or Draws (your own draws), not both.');
    end
    if ~(isnumeric(seed) && isreal(seed) && isscalar(seed) && isfinite(seed) && ...
            seed == round(seed) && seed >= 0 && seed < 2 ^ 32)
        error([prefix ':badSeed'], 'Seed must be a whole number from 0 to 2^32 - 1.');
    end
    seed = double(seed);
    % Row numbers come 1-based from the generator and are converted below
    % like Draws given by the caller.
    draws = bootstrap_draws(seed, n, B, scheme);
end
if ~isempty(draws)
    if ~isnumeric(draws) || ~isreal(draws) || ndims(draws) > 2 || size(draws, 1) ~= n || ...
            ~all(isfinite(draws(:)))
        error([prefix ':badDraws'], ...
              'Draws must be a finite real n x B matrix (%d rows, one column per replicate).', n);
    end
    if isempty(seed) && given.Bootstrap && B ~= size(draws, 2)
        error([prefix ':drawsSize'], ...
              'Draws has %d columns but Bootstrap is %d; give one column per replicate or leave out Bootstrap.', ...
              size(draws, 2), B);
    end
    B = size(draws, 2);
    draws = double(draws);
    if scheme == 0
        if any(draws(:) ~= round(draws(:))) || any(draws(:) < 1) || any(draws(:) > n)
            error([prefix ':badDraws'], ...
                  'With Scheme ''residual'', Draws holds row numbers: whole numbers from 1 to n = %d.', n);
        end
        draws = draws - 1;
    end
end
t.B = B;
t.draws = draws;
t.seed = seed;

% How the bootstrap runs: progress shown, worker processes, replicate range.
switch lower(text_of(o.Display))
    case 'on'
        t.display = true;
    case 'off'
        t.display = false;
    otherwise
        error([prefix ':badDisplay'], 'Display must be ''on'' or ''off''.');
end
v = o.Parallel;
if islogical(v) && isscalar(v)
    t.workers = 1;
    if v
        t.workers = -1;  % one per thread of the plug-in, known after its first call
    end
elseif isnumeric(v) && isreal(v) && isscalar(v) && isfinite(v) && v == round(v) && v >= 1
    t.workers = double(v);
else
    error([prefix ':badParallel'], ...
          'Parallel must be true, false or a whole number of worker processes (at least 1).');
end
r = o.Replicates;
if isempty(r)
    t.first = 1;
    t.last = B;
elseif isnumeric(r) && isreal(r) && numel(r) == 2 && all(isfinite(r(:))) && ...
        all(r(:) == round(r(:))) && r(1) >= 1 && r(1) <= r(2) && r(2) <= B
    t.first = double(r(1));
    t.last = double(r(2));
else
    error([prefix ':badReplicates'], ...
          'Replicates must be [first last] with 1 <= first <= last <= Bootstrap = %d.', B);
end
trim = o.Trim;
if ~((islogical(trim) || isnumeric(trim)) && isscalar(trim) && (trim == 0 || trim == 1))
    error([prefix ':badTrim'], 'Trim must be true or false.');
end
t.trim = double(trim);
[t.statistic, t.statisticName] = choice(prefix, 'Statistic', o.Statistic, {'kernel', 'spline'}, ...
                                        'Statistic must be ''kernel'' or ''spline''.');
[residuals, t.residualsName] = choice(prefix, 'Residuals', o.Residuals, ...
                                      {'null', 'alternative', 'null-leverage', ...
                                       'alternative-leverage'}, ...
                                      ['Residuals must be ''null'', ''alternative'', ' ...
                                       '''null-leverage'' or ''alternative-leverage''.']);
t.residuals = mod(residuals, 2);
t.leverage = double(residuals >= 2);
[t.knotChoice, t.knotChoiceName] = choice(prefix, 'KnotChoice', o.KnotChoice, {'fixed', 'repeat'}, ...
                                          'KnotChoice must be ''fixed'' or ''repeat''.');
end

function [position, name] = choice(prefix, option, value, names, message)
% The 0-based position of the text VALUE among NAMES (any case) and its
% name; an error <prefix>:bad<option> with MESSAGE otherwise.
position = find(strcmpi(text_of(value), names)) - 1;
if isempty(position)
    error([prefix ':bad' option], message);
end
name = names{position + 1};
end
