function test_wrap_result_checks()
% A fit or test result handed back to the user layer is checked field by
% field: a hand-edited or foreign one is refused by identifier with a
% message naming the field, never a host error from inside the function.
% kavrel_plot of links that are NaN says so; zelmor_test_combine names a
% missing or foreign file.
[restoreDir, y, X, Z, W, truth, n] = wrap_setup(150, 8);
fit = kavrel_fit(y, X, Z, W, 'Knots', 2, 'Start', truth.theta, 'BandReplicates', 9, ...
                 'MaxIterations', 200);
res = zelmor_test(y, X, Z, W, 'Fit', fit, 'Bootstrap', 9, 'Display', 'off');
% {edit of the fit, field the message names}
edits = {
    @(f) setfield(f, 'theta', 'abc'),                 'theta'
    @(f) setfield(f, 'theta', f.theta(1:2, :)),       'fit.'
    @(f) setfield(f, 'beta', f.beta(:, 1)),           'beta'
    @(f) setfield(f, 'cov', eye(2)),                  'cov'
    @(f) setfield(f, 'call', {1, 2}),                 'call'
    @(f) setfield(f, 'data', f.data(:, 1:3)),         'data'
    @(f) setfield(f, 'index', f.index(1:5, :)),       'index'
    @(f) setfield(f, 'centre', [1 2]),                'centre'
    @(f) setfield(f, 'yScale', -1),                   'yScale'
    @(f) setfield(f, 'wScale', {1}),                  'wScale'
    @(f) setfield(f, 'options', 5),                   'options'
    @(f) setfield(f, 'options', setfield(f.options, 'Level', 2)), 'Level'
    @(f) setfield(f, 'bands', 'bootstrap'),           'bands'
    @(f) setfield(f, 'h', [1 -1]),                    'h'
    @(f) setfield(f, 'K', 1.5),                       'K'
    @(f) setfield(f, 'grid', f.grid(:, 1)),           'grid'
    @(f) setfield(f, 'g', f.g(1:3, :)),               'g'
    @(f) setfield(f, 'fitted', 'x'),                  'fitted'
    @(f) rmfield(f, 'theta'),                         'theta'
    };
callers = {
    'kavrel:predict:badFit',   @(f) kavrel_predict(f, X(1:3, :), Z(1:3, :), W(1:3, :))
    'kavrel:summary:badResult', @(f) kavrel_summary(f)
    'kavrel:plot:badFit',      @(f) kavrel_plot(f, 'Visible', 'off', 'Range', 'full')
    'zelmor:test:badFit',      @(f) zelmor_test(y, X, Z, W, 'Fit', f, 'Bootstrap', 9, 'Display', 'off')
    };
% The fields each caller reads (the others it may ignore).
reads = {
    {'theta', 'centre', 'beta', 'cov', 'call', 'data', 'index', 'yScale', 'wScale', 'options', 'Level', 'bands'}
    {'theta', 'centre', 'beta', 'yScale', 'wScale', 'bands', 'h', 'K', 'grid', 'fitted'}
    {'theta', 'centre', 'beta', 'call', 'data', 'index', 'yScale', 'wScale', 'options', 'Level', 'bands', 'grid', 'g'}
    {'theta', 'centre', 'beta', 'yScale', 'wScale', 'options', 'bands', 'h', 'K', 'fitted'}
    };
state = warning('off', 'all');
tried = 0;
for c = 1:size(callers, 1)
    for e = 1:size(edits, 1)
        field = edits{e, 2};
        if ~any(strcmp(field, [reads{c}, {'fit.'}]))
            continue;
        end
        bad = edits{e, 1}(fit);
        message = expect_error(@() callers{c, 2}(bad), callers{c, 1});
        assert(~isempty(strfind(message, field)), '%s, edit %d: "%s" not named in: %s', ...
               callers{c, 1}, e, field, message);
        tried = tried + 1;
    end
end
% A hand-edited test result in the summary.
tests = {
    @(r) setfield(r, 'RSS0', 'a'),        'RSS0'
    @(r) setfield(r, 'tested', 7),        'tested'
    @(r) setfield(r, 'null', 'quadratic'), 'null'
    @(r) setfield(r, 'boot', r.boot(1:3, :)), 'boot'
    @(r) setfield(r, 'fit', 1),           'fit'
    };
for e = 1:size(tests, 1)
    message = expect_error(@() kavrel_summary(tests{e, 1}(res)), 'kavrel:summary:badResult');
    assert(~isempty(strfind(message, tests{e, 2})), 'test edit %d: %s', e, message);
end

% kavrel_plot of a fit whose links are NaN says so.
nanfit = fit;
nanfit.g(:, 2) = NaN;
message = expect_error(@() kavrel_plot(nanfit, 'Visible', 'off'), 'kavrel:plot:nanLinks');
assert(~isempty(strfind(message, 'Link 2')), message);

% zelmor_test_combine: a missing file, a file that is not a .mat file, a
% .mat file holding something else, a share edited by hand.
folder = tempname();
mkdir(folder);
clean = onCleanup(@() rmdir(folder, 's'));
share = zelmor_test(y, X, Z, W, 'Fit', fit, 'Bootstrap', 9, 'Display', 'off', 'Replicates', [1 4]);
text = fullfile(folder, 'text.mat');
fid = fopen(text, 'w');
fprintf(fid, 'not a mat file\n');
fclose(fid);
other = fullfile(folder, 'other.mat');
x = magic(3);
save(other, 'x');
edited = share;
edited.boot = edited.boot(1:2, :);
parts = {
    {share, fullfile(folder, 'absent.mat')}, 'zelmor:test:missingFile', 'absent.mat'
    {text},                                 'zelmor:test:badParts',    'text.mat'
    {other},                                'zelmor:test:badParts',    'other.mat'
    {share, edited},                        'zelmor:test:badParts',    'boot'
    };
for c = 1:size(parts, 1)
    message = expect_error(@() zelmor_test_combine(parts{c, 1}), parts{c, 2});
    assert(~isempty(strfind(message, parts{c, 3})), 'combine case %d: %s', c, message);
end
warning(state);
fprintf('test_wrap_result_checks: %d edited fits refused by name\n', tried);
end

function message = expect_error(f, id)
try
    evalc('f();');
catch err
    assert(strcmp(err.identifier, id), 'expected %s, got %s: %s', id, err.identifier, err.message);
    message = err.message;
    return;
end
error('test:noError', 'expected the error %s, but the call succeeded', id);
end
