function test_search_window()
% With the bandwidth search on, the bias polynomial of each window is fitted
% by least squares to the J1 + J2 + 1 estimates of the window: it needs at
% least T + 1 of them. Both entries refuse a shorter window by identifier;
% the shortest admissible window and the calls without the search (which
% never fit it) still run.

cd(fileparts(mfilename('fullpath')));   % a help stub elsewhere would shadow the plug-ins
[data, theta0] = zelmor_fixture_data(60);
R = (0.4 + 0.1 * (0:7)') * [1 1];
grid = repmat(linspace(0.2, 0.8, 5)', 1, 2);
kavrelArgs = @(settings, search) {data, theta0, grid, [2 3], [2 1 4 2 2], [1 1], R, ...
                                  settings, 1e-6, 20, 0, search};
zelmorArgs = @(settings, search) {data, theta0, [1 2], [2 0 0 1 2 1], 4, 2, [0.3 0.35], R, ...
                                  settings, 0, search};

% {description, plug-in, settings [J J1 J2 T], search switch, identifier ('' = runs)}
cases = {
  'kavrel: T + 1 = 5 > J1 + J2 + 1 = 4',   'kavrel', [8 3 0 4], 1,   'kavrel:badWindow'
  'kavrel: NaN switch counts as on',       'kavrel', [8 3 0 4], NaN, 'kavrel:badWindow'
  'kavrel: T + 1 = J1 + J2 + 1 = 4',       'kavrel', [8 3 0 3], 1,   ''
  'kavrel: same window, search off',       'kavrel', [8 3 0 4], 0,   ''
  'zelmor: T + 1 = 4 > J1 + J2 + 1 = 3',   'zelmor', [8 1 1 3], 1,   'zelmor:badWindow'
  'zelmor: T + 1 = 7 > J1 + J2 + 1 = 5',   'zelmor', [8 2 2 6], NaN, 'zelmor:badWindow'
  'zelmor: T + 1 = J1 + J2 + 1 = 3',       'zelmor', [8 1 1 2], 1,   ''
  'zelmor: same window, search off',       'zelmor', [8 1 1 3], 0,   ''
};

for c = 1:size(cases, 1)
  [what, plugin, settings, search, id] = cases{c, :};
  if strcmp(plugin, 'kavrel')
    args = kavrelArgs(settings, search);
  else
    args = zelmorArgs(settings, search);
  end
  [raised, message, out] = call_error(plugin, args);
  if ~strcmp(raised, id)
    error('test:searchWindow', '%s: expected "%s", got "%s" (%s)', what, id, raised, message);
  end
  settingsInput = sprintf('Input %d ', 8 + strcmp(plugin, 'zelmor'));
  if ~isempty(id) && isempty(strfind(message, settingsInput))
    error('test:searchWindow', '%s: the message does not name the settings input: %s', ...
          what, message);
  end
  if isempty(id) && ~all(isfinite(out(:)))
    error('test:searchWindow', '%s: the admissible call gave non-finite values', what);
  end
end
fprintf('test_search_window: %d cases passed\n', size(cases, 1));
end
