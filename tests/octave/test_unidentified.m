function test_unidentified()
% Data that cannot identify the model is refused by both entries with
% <plugin>:unidentified, naming the column: a W column of zeros (its link
% multiplies nothing) and an index matrix Z with fewer distinct rows than the
% K + m spline coefficients of a link. Otherwise every output, the identified
% links included, would be NaN. Data just inside the limits still fits.

cd(fileparts(mfilename('fullpath')));   % a help stub elsewhere would shadow the plug-ins
[data, theta0] = zelmor_fixture_data(60);
R = (0.4 + 0.1 * (0:7)') * [1 1];
grid = repmat(linspace(0.2, 0.8, 5)', 1, 2);
% Columns: 1 y, 2 X, 3-4 Z, 5-6 W. K = 3 and m = 4: 7 coefficients per link.
kv = @(d, selectK) {d, theta0, grid, [2 3], [2 1 4 3 2], [1 1], R, [8 2 2 2], 1e-6, 20, selectK, 0};
zv = @(d, B) {d, theta0, [1 2 3], [2 0 0 1 2 1], 4, 3, [0.3 0.35], R, [8 2 2 2], 0, 0, 0, B};
zeroW1 = data; zeroW1(:, 5) = 0;
zeroW2 = data; zeroW2(:, 6) = -0;
few = @(count) [data(:, 1:2), data(mod(0:59, count) + 1, 3:4), data(:, 5:6)];
halfZero = data; halfZero(1:30, 6) = 0;

% {description, plug-in, inputs, identifier ('' = runs), text the message names}
cases = {
  'kavrel: W_2 = 0',                 'kavrel', kv(zeroW2, 0),  'kavrel:unidentified', 'column 6 (W_2)'
  'kavrel: W_1 = 0',                 'kavrel', kv(zeroW1, 0),  'kavrel:unidentified', 'column 5 (W_1)'
  'kavrel: 3 distinct Z rows, K = 3', 'kavrel', kv(few(3), 0), 'kavrel:unidentified', 'only 3 distinct'
  'kavrel: 6 distinct Z rows, K = 3', 'kavrel', kv(few(6), 0), 'kavrel:unidentified', 'K + m = 7'
  'kavrel: 6 rows, selection to 3',  'kavrel', kv(few(6), 1),  'kavrel:unidentified', 'K_max + m = 7'
  'kavrel: 7 distinct Z rows, K = 3', 'kavrel', kv(few(7), 0), '', ''
  'kavrel: W_2 zero in half the rows', 'kavrel', kv(halfZero, 0), '', ''
  'zelmor: W_2 = 0',                 'zelmor', zv(zeroW2, 0),  'zelmor:unidentified', 'column 6 (W_2)'
  'zelmor: W_1 = 0, bootstrap',      'zelmor', zv(zeroW1, 2),  'zelmor:unidentified', 'column 5 (W_1)'
  'zelmor: 3 distinct Z rows, K = 3', 'zelmor', zv(few(3), 0), 'zelmor:unidentified', 'only 3 distinct'
  'zelmor: 7 distinct Z rows, K = 3', 'zelmor', zv(few(7), 0), '', ''
};

for c = 1:size(cases, 1)
  [what, plugin, args, id, named] = cases{c, :};
  [raised, message, out] = call_error(plugin, args);
  if ~strcmp(raised, id)
    error('test:unidentified', '%s: expected "%s", got "%s" (%s)', what, id, raised, message);
  end
  if ~isempty(named) && isempty(strfind(message, named))
    error('test:unidentified', '%s: the message does not name "%s": %s', what, named, message);
  end
  if isempty(id) && ~all(isfinite(out(:)))
    error('test:unidentified', '%s: the admissible call gave non-finite values', what);
  end
end
fprintf('test_unidentified: %d cases passed\n', size(cases, 1));
end
