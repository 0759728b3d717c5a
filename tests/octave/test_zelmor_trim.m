function test_zelmor_trim()
% The trimmed statistic: zelmor's option Trim and output 3, zelmor_test's
% default, on a fixture whose last rows have isolated extreme index values.
here = fileparts(mfilename('fullpath'));
cd(here);
addpath(fullfile(here, '..', '..', 'matlab'));
n = 80;
[data, theta0] = zelmor_fixture_data(n);
far = [n - 1, n];
data(far, 3:4) = [4 4; 6 6];  % index values far from every other row's
R = (0.5 + 0.15 * (0:7)') * [1 1];
base = {data, theta0, 2, [2 0 0 1 2 1], 4, 2, [0.3 0.35], R, [8 2 2 2], 0, 0, 2};

% Off (and without the options input): the same bits; output 3 says nothing
% was left out.
plain = zelmor(base{:});
[off, boot0, info] = zelmor(base{:}, 4, 1e-6, 50, 2, [], struct('Trim', 0));
[offB, bootB] = zelmor(base{:}, 4, 1e-6, 50, 2);
assert(isequal(off, offB) && isequal(boot0, bootB));
assert(~info.Trimmed && info.LeftOutCount == 0 && isequal(info.LeftOut, zeros(n, 1)));
[offN, emptyBoot, infoN] = zelmor(base{:}, 0, 1e-6, 50, 2, [], struct());
assert(isequal(offN, plain) && isequal(size(emptyBoot), [0 2]) && infoN.LeftOutCount == 0);

% On: exactly the two isolated rows are left out, in the observed sums and in
% the replicates (same draws: every sum falls).
[on, bootOn, info] = zelmor(base{:}, 4, 1e-6, 50, 2, [], struct('Trim', 1, 'Threads', 2));
assert(info.Trimmed && info.LeftOutCount == 2 && isequal(find(info.LeftOut)', far));
assert(all(on < off) && all(bootOn(:) < boot0(:)));
[on1, bootOn1] = zelmor(base{:}, 4, 1e-6, 50, 2, [], struct('Trim', 1, 'Threads', 1));
assert(isequal(on1, on) && isequal(bootOn1, bootOn));

% Errors: a bad Trim, and a third output without the options input.
try
    zelmor(base{:}, 0, 1e-6, 50, 2, [], struct('Trim', 2));
    error('test:noError', 'Trim = 2: no error');
catch err
    assert(strcmp(err.identifier, 'zelmor:badOption'), err.identifier);
end
try
    [a, b, c] = zelmor(base{:}, 4); %#ok<ASGLU>
    error('test:noError', 'three outputs without options: no error');
catch err
    assert(strcmp(err.identifier, 'zelmor:outputCount'), err.identifier);
end

% zelmor_test trims by default and reports the rows; Trim false does not.
y = data(:, 1); X = data(:, 2); Z = data(:, 3:4); W = data(:, 5:6);
common = {'Knots', 2, 'Start', theta0, 'Bootstrap', 9, 'Display', 'off', 'Bands', 'plugin'};
res = zelmor_test(y, X, Z, W, common{:});
assert(res.trimmed && res.leftOut == numel(res.leftOutRows));
assert(all(ismember(far, res.leftOutRows)));
raw = zelmor_test(y, X, Z, W, common{:}, 'Trim', false);
assert(~raw.trimmed && raw.leftOut == 0 && isempty(raw.leftOutRows));
assert(res.RSS1 < raw.RSS1 && res.statistic ~= raw.statistic);
% The recorded call repeats the trimmed sums.
again = cell(1, 2);
% (on the data the plug-in saw: y and W at unit scale, sums in y's units)
assert(isequal(res.data, wrap_scaled(res.fit, y, X, Z, W)));
callArgs = res.call;  % the plug-in inputs of the final call
[again{:}] = zelmor(res.data, callArgs{:});
y2 = res.fit.yScale * res.fit.yScale;
assert(isequal(again{1} * y2, [res.RSS0; res.RSS1]) && isequal(again{2} * y2, res.boot));
try
    zelmor_test(y, X, Z, W, common{:}, 'Trim', 'yes');
    error('test:noError', 'Trim ''yes'': no error');
catch err
    assert(strcmp(err.identifier, 'zelmor:test:badTrim'), err.identifier);
end
end
