function fit = kavrel_fit_combine(parts)
%KAVREL_FIT_COMBINE  Joins the shares of a band bootstrap run as separate jobs.
%   FIT = KAVREL_FIT_COMBINE(PARTS) takes a cell array of KAVREL_FIT results
%   computed with 'BandRange', [first last] (or names of .mat files that
%   each hold one such result) whose ranges together cover the
%   BandReplicates replicates 1..B once, in any order, and returns the fit
%   of the single run with all B replicates: the same bits, the bands
%   (pointwise and simultaneous) over all of them, options.BandRange [].
%
%   A job array on a cluster (any scheduler; here job k of J, B = 999):
%
%     % once, on the submitting machine: the data and the options
%     opts = {'Knots', 1:6, 'BandReplicates', 999};
%     save('fit_input.mat', 'y', 'X', 'Z', 'W', 'opts');
%
%     % job k (k = 1..J, e.g. from the scheduler's array index)
%     load('fit_input.mat');
%     B = 999; J = 10; edges = round(linspace(0, B, J + 1));
%     share = kavrel_fit(y, X, Z, W, opts{:}, ...
%                        'BandRange', [edges(k) + 1, edges(k + 1)]);
%     save(sprintf('fit_part_%d.mat', k), 'share');
%
%     % after the last job
%     files = arrayfun(@(k) sprintf('fit_part_%d.mat', k), 1:J, ...
%                      'UniformOutput', false);
%     fit = kavrel_fit_combine(files);
%
%   Every job must see the same data and options; each repeats the
%   estimation (the search, the knots, the bandwidths: the same bits on
%   every machine) and runs only its replicates, replicate b drawn from
%   the generator at BandSeed + b - 1 wherever it runs, so FIT equals
%   KAVREL_FIT(y, X, Z, W, opts{:}) bit for bit. Threads, Parallel and
%   FitsAtOnce may differ between jobs (FIT takes those of the share with
%   the first range, and its resources).
%
%   Errors carry identifiers kavrel:fit:badParts (not a cell of shares or
%   files, a file that is not a .mat file or holds something else, a fit
%   without a band range: the message names the share and the file),
%   missingFile (a file that does not exist), partsMismatch (the shares
%   come from different data, options or fits: the message names the
%   field) and partsIncomplete (the ranges leave a gap or overlap).
%
%   See also KAVREL_FIT, ZELMOR_TEST_COMBINE.

prefix = 'kavrel:fit';
[shares, order] = sorted_shares(prefix, parts, 'kavrel_fit shares', @load_share, ...
                                @(s) s.bandShare.range(1));

one = shares{1};
B = one.bandShare.replicates;
base = comparable(one);
next = 1;
links = cell(1, numel(shares));
for i = 1:numel(shares)
    s = shares{i};
    field = first_difference(comparable(s), base);
    if isempty(field) && ~isequaln(s.bandShare.g, one.bandShare.g)
        field = 'g';
    end
    if isempty(field) && s.bandShare.replicates ~= B
        field = 'options.BandReplicates';
    end
    if ~isempty(field)
        error([prefix ':partsMismatch'], ...
              'Share %d differs from share %d in %s: the shares come from different fits.', ...
              order(i), order(1), field);
    end
    next = next_replicate(prefix, s.bandShare.range, next, B, 'band replicates');
    links{i} = s.bandShare.links;
end
next_replicate(prefix, [], next, B, 'band replicates');

bands = bootstrap_bands(one.bandShare.g, cat(3, links{:}), one.options.Level);
if ~one.options.KeepReplicates
    bands.links = [];
end
fit = rmfield(one, 'bandShare');
fit.bands = bands_in_units(bands, fit.yScale ./ fit.wScale);
fit.options.BandRange = [];
fit = kavrel_result(fit);
end

function c = comparable(s)
% What every share of one run has in common: all but the bands, the share,
% the resources and the options that only split the run.
c = rmfield(s, intersect(fieldnames(s), {'bands', 'bandShare', 'resources'}));
c.options = rmfield(c.options, intersect(fieldnames(c.options), ...
                                         {'BandRange', 'Threads', 'Parallel', 'FitsAtOnce'}));
end

function field = first_difference(a, b)
% The first field (options.<name> inside the options) in which a and b differ, '' if none.
field = '';
names = union(fieldnames(a), fieldnames(b));
for i = 1:numel(names)
    name = names{i};
    if ~isfield(a, name) || ~isfield(b, name)
        field = name;
        return;
    end
    if strcmp(name, 'options') && isstruct(a.options) && isstruct(b.options)
        inner = first_difference(a.options, b.options);
        if ~isempty(inner)
            field = ['options.' inner];
            return;
        end
    elseif ~isequaln(a.(name), b.(name))
        field = name;
        return;
    end
end
end

function s = load_share(prefix, part, i)
[part, what] = load_share_file(prefix, part, i, 'kavrel_fit share');
if ~isstruct(part) || ~isscalar(part) || ~isfield(part, 'bandShare')
    error([prefix ':badParts'], ...
          '%s is not a share of a kavrel_fit band run (a fit with ''BandRange''; it has no bandShare).', ...
          what);
end
check_fit_result(prefix, part, {'theta', 'g', 'grid', 'options', 'yScale', 'wScale', 'call'}, ...
                 what, 'badParts');
b = part.bandShare;
[G, q] = size(part.g);
ok = isstruct(b) && isscalar(b) && all(isfield(b, {'range', 'replicates', 'links', 'g'})) && ...
     isnumeric(b.range) && numel(b.range) == 2 && isnumeric(b.replicates) && isscalar(b.replicates) && ...
     b.range(1) >= 1 && b.range(1) <= b.range(2) && b.range(2) <= b.replicates && ...
     isequal(size(b.g), [G q]) && isnumeric(b.links) && size(b.links, 1) == G && ...
     size(b.links, 2) == q && size(b.links, 3) == b.range(2) - b.range(1) + 1 && ...
     isfield(part.options, 'Level') && isfield(part.options, 'KeepReplicates');
if ~ok
    error([prefix ':badParts'], ...
          '%s: its bandShare is not that of a kavrel_fit band range (range, replicates, links, g).', what);
end
s = part;
end

%!test
%! % Two shares, given in either order, join to the single run bit for bit.
%! n = 300; s = mod((1:n)' * sqrt([2 3 5 7 11]), 1);
%! Z = 2 * s(:, 1:3) - 1; X = s(:, 4) - 0.5; W = ones(n, 1);
%! y = X + sin(pi * Z * [2; 1; 2] / 3) + 0.1 * (s(:, 5) - 0.5);
%! opts = {'Knots', 2, 'BandReplicates', 9};
%! full = kavrel_fit(y, X, Z, W, opts{:});
%! a = kavrel_fit(y, X, Z, W, opts{:}, 'BandRange', [1 4]);
%! b = kavrel_fit(y, X, Z, W, opts{:}, 'BandRange', [5 9]);
%! fit = kavrel_fit_combine({b, a});
%! assert(isequal(fit.bands, full.bands) && all(isnan(a.bands.sd(:))));
