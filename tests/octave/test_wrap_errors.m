function test_wrap_errors()
% Every input error of the wrappers, by identifier.
here = fileparts(mfilename('fullpath'));
[restoreDir, y, X, Z, W, truth, n] = wrap_setup(120, 9);
ok = {'Start', truth.theta, 'Knots', 1};
bad = y;
bad(7) = NaN;
Xc = [X, ones(n, 1)];
fit = kavrel_fit(y, X, Z, W, ok{:});

% Errors shared by both wrappers: {reason, data and options}.
shared = {
    'notEnoughInputs',    {y, X, Z}
    'notReal',            {'y', X, Z, W}
    'notReal',            {y, X * 1i, Z, W}
    'sizeMismatch',       {y, X(1:end - 1, :), Z, W}
    'sizeMismatch',       {ones(n, 2), X, Z, W}
    'sizeMismatch',       {y, X, zeros(n, 0), W}
    'sizeMismatch',       {y, X, Z, zeros(n, 0)}
    'sizeMismatch',       {y, X, Z, ones(n, 2, 2)}
    'nonFinite',          {bad, X, Z, W, 'Missing', 'error'}
    'nonFinite',          {y, X, Z, W + Inf}
    'constantColumn',     {y, Xc, Z, W}
    'constantColumn',     {y, X, [Z, 2 * ones(n, 1)], W}
    'tooFewObservations', {y, X, Z, W, 'Knots', 40}
    'tooFewObservations', {y(1:20), X(1:20, :), Z(1:20, :), W(1:20, :), ok{:}}
    'optionPairs',        {y, X, Z, W, 'Knots'}
    'optionPairs',        {y, X, Z, W, 3, 4}
    'unknownOption',      {y, X, Z, W, 'Knotz', 3}
    'badKnots',           {y, X, Z, W, 'Knots', -1}
    'badKnots',           {y, X, Z, W, 'Knots', 2.5}
    'badKnots',           {y, X, Z, W, 'Knots', []}
    'badOrder',           {y, X, Z, W, 'Order', 1}
    'badOrder',           {y, X, Z, W, 'Order', 3.5}
    'badStart',           {y, X, Z, W, 'Start', ones(3, 1)}
    'badStart',           {y, X, Z, W, 'Start', [truth.theta(:, 1), zeros(3, 1)]}
    'badStart',           {y, X, Z, W, 'Start', [truth.theta(:, 1), [NaN; 1; 1]]}
    'badGrid',            {y, X, Z, W, 'Grid', 0}
    'badGrid',            {y, X, Z, W, 'Grid', ones(5, 3)}
    'badGrid',            {y, X, Z, W, 'Grid', [0 NaN]}
    'badBandwidth',       {y, X, Z, W, 'Bandwidth', 'silverman'}
    'badBandwidth',       {y, X, Z, W, 'Bandwidth', 0.3}
    'badFactor',          {y, X, Z, W, 'Factor', 0}
    'badFactor',          {y, X, Z, W, 'Factor', [1 2 3]}
    'badMultipliers',     {y, X, Z, W, 'Multipliers', [1 -1 2]}
    'badMultipliers',     {y, X, Z, W, 'Multipliers', ones(8, 3)}
    'badMultipliers',     {y, X, Z, W, 'Bandwidth', 'search', 'Multipliers', 1:5}
    'badWindow',          {y, X, Z, W, 'Window', [1 2 3]}
    'badWindow',          {y, X, Z, W, 'Window', -1}
    'badBiasTerms',       {y, X, Z, W, 'BiasTerms', -1}
    'badBiasTerms',       {y, X, Z, W, 'Window', 1, 'BiasTerms', 3}
    'badTolerance',       {y, X, Z, W, 'Tolerance', -1e-3}
    'badTolerance',       {y, X, Z, W, 'Tolerance', [1 2]}
    'badMaxIterations',   {y, X, Z, W, 'MaxIterations', 0}
    'badLevel',           {y, X, Z, W, 'Level', 1}
    'badCovariance',      {y, X, Z, W, 'Covariance', 'sandwich'}
    };
for i = 1:size(shared, 1)
    expect_error(@() kavrel_fit(shared{i, 2}{:}), ['kavrel:fit:' shared{i, 1}]);
    args = shared{i, 2};
    if numel(args) >= 4
        args = [args, {'Bootstrap', 0}];
    end
    expect_error(@() zelmor_test(args{:}), ['zelmor:test:' shared{i, 1}]);
end

% A wrong type or value is named in the message, and a numeric bandwidth
% points to the way to set h: {options, fragment of the message}.
said = {
    {'Level', 'high'},       'got a char ''high'''
    {'Knots', {3}},          'got a 1x1 cell'
    {'Bands', 2},            'got a double 2'
    {'Bandwidth', 0.2},      '''Factor'', f .* h ./ fit.h'
    {'Covariance', 'hc'},    'got a char ''hc'''
    };
for i = 1:size(said, 1)
    try
        kavrel_fit(y, X, Z, W, ok{:}, said{i, 1}{:});
        error('test:noError', 'case %d: no error', i);
    catch err
        assert(~isempty(strfind(err.message, said{i, 2})), 'case %d: %s', i, err.message);
    end
end

% Errors of the test alone.
noB = {'Bootstrap', 0};
onlyTest = {
    'badTested',      {ok{:}, noB{:}, 'Tested', 0}
    'badTested',      {ok{:}, noB{:}, 'Tested', 3}
    'badNull',        {ok{:}, noB{:}, 'Null', 'quadratic'}
    'badNull',        {ok{:}, noB{:}, 'Null', 2}
    'badScheme',      {ok{:}, noB{:}, 'Scheme', 'rademacher'}
    'badBootstrap',   {ok{:}, 'Bootstrap', -1}
    'badBootstrap',   {ok{:}, 'Bootstrap', 9.5}
    'badDraws',       {ok{:}, 'Draws', ones(n - 1, 3)}
    'badDraws',       {ok{:}, 'Draws', [ones(n - 1, 1); NaN]}
    'badDraws',       {ok{:}, 'Scheme', 'residual', 'Draws', zeros(n, 2)}
    'badDraws',       {ok{:}, 'Scheme', 'residual', 'Draws', (n + 1) * ones(n, 2)}
    'badDraws',       {ok{:}, 'Scheme', 'residual', 'Draws', 1.5 * ones(n, 2)}
    'drawsSize',      {ok{:}, 'Draws', ones(n, 3), 'Bootstrap', 4}
    'badFit',         {'Fit', struct('theta', 1)}
    'fitMismatch',    {'Fit', setfield(fit, 'residuals', fit.residuals + 1)}
    'fitWithOptions', {'Fit', fit, 'Knots', 2}
    'unknownOption',  {ok{:}, 'Fitt', fit}
    };
for i = 1:size(onlyTest, 1)
    expect_error(@() zelmor_test(y, X, Z, W, onlyTest{i, 2}{:}), ['zelmor:test:' onlyTest{i, 1}]);
end
% A fit of other data (other dimensions).
fit1 = kavrel_fit(y, X(:, 1), Z, W, ok{:});
expect_error(@() zelmor_test(y, X, Z, W, 'Fit', fit1, noB{:}), 'zelmor:test:fitMismatch');

% Errors of the plot.
plotCases = {
    'badFit',        {struct('g', 1)}
    'badTruth',      {fit, 'Truth', {@sin}}
    'badTruth',      {fit, 'Truth', 'sin'}
    'badFile',       {fit, 'File', 3, 'Visible', 'off'}
    'badVisible',    {fit, 'Visible', 'maybe'}
    'badFigure',     {fit, 'Visible', 'off', 'Figure', -7}
    'optionPairs',   {fit, 'Truth'}
    'unknownOption', {fit, 'Colour', 'red'}
    };
for i = 1:size(plotCases, 1)
    expect_error(@() kavrel_plot(plotCases{i, 2}{:}), ['kavrel:plot:' plotCases{i, 1}]);
end
close all;

% A help stub that comes first (here: in the current folder) is no plug-in.
stubDir = tempname();
mkdir(stubDir);
fid = fopen(fullfile(stubDir, 'kavrel.m'), 'w');
fprintf(fid, '%%KAVREL  help stub\n');
fclose(fid);
cd(stubDir);
expect_error(@() kavrel_fit(y, X, Z, W), 'kavrel:fit:pluginMissing');
cd(here);
rmdir(stubDir, 's');

% Without the plug-in on the path the wrappers say so.
plugin = fileparts(which('kavrel'));
rmpath(plugin);
cleanup = onCleanup(@() addpath(plugin));
expect_error(@() kavrel_fit(y, X, Z, W), 'kavrel:fit:pluginMissing');
expect_error(@() zelmor_test(y, X, Z, W), 'zelmor:test:pluginMissing');
end

function expect_error(f, id)
try
    f();
catch err
    assert(strcmp(err.identifier, id), 'expected %s, got %s: %s', id, err.identifier, err.message);
    return;
end
error('test:noError', 'expected the error %s, but the call succeeded', id);
end
