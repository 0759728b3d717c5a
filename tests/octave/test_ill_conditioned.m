function test_ill_conditioned()
% A spline fit whose residual sum of squares exceeds sum(y.^2) is no
% least-squares fit (the zero coefficients do better): both entries refuse it
% with <plugin>:illConditioned, naming the cause and the remedy. The fixture:
% a Z column times 1e-9 and a start along it, so that the index spans about
% 1e-9 against the 0.0001 between its largest value and the last knots. The
% fit from that start ends in sixteen rejections and reports the least-squares
% fit held at the start, whose residual sum is below sum(y.^2) = 207 (the
% rejected trial's, near 1e32, is no longer reported), so these calls run; the
% refusal stays for a fit whose own least squares is that inaccurate (its
% rule is tested in tests/test_layout.cpp). Every call that runs has its
% least-squares sums (kavrel's spline fit, zelmor's with the spline
% statistic) not above sum(y.^2).

cd(fileparts(mfilename('fullpath')));   % a help stub elsewhere would shadow the plug-ins
n = 60;
i = (1:n)';
z1 = mod(i * 0.6180339887498949, 1);
z2 = mod(i * 0.4142135623730951, 1);
x = cos(1.3 * i);
w = 0.5 + mod(i * 0.7320508075688772, 1);
y = (0.5 * x + sin(3 * (0.8 * z1 + 0.6 * z2))) + w .* (-0.4 * x + 2 * (0.6 * z1 + 0.8 * z2) .^ 2) ...
    + 0.2 * sin(2.1 * i);
data = [y x z1 z2 ones(n, 1) w];
tiny = data;
tiny(:, 4) = 1e-9 * z2;
alongTiny = [7.1366e-10 5.6311e-10; 1 1];
offAxis = [0.7 0.5; 0.7 0.8];
R = (0.4 + 0.1 * (0:7)') * [1 1];
grid = repmat(linspace(0.2, 0.8, 5)', 1, 2);
kv = @(d, th, opts) {d, th, grid, [2 3], [2 1 4 3 2], [1 1], R, [8 2 2 2], 1e-6, 20, 0, 0, opts};
zv = @(d, th, opts) {d, th, [2 3], [2 0 0 1 2 1], 4, 3, [0.3 0.35], R, [8 2 2 2], 0, 0, 0, 0, ...
                     1e-6, 20, 0, [], opts};
none = struct();
spline = struct('Statistic', 1);
searched = struct('StartLevel', 1);

% {description, plug-in, inputs, identifier ('' = runs)}
cases = {
  'kavrel: start along the tiny column',        'kavrel', kv(tiny, alongTiny, none),     ''
  'kavrel: data-driven start, tiny column',     'kavrel', kv(tiny, offAxis, searched),   ''
  'kavrel: tiny column, start off its axis',    'kavrel', kv(tiny, offAxis, none),       ''
  'kavrel: data as given, start along column 4', 'kavrel', kv(data, alongTiny, none),    ''
  'zelmor: start along the tiny column',        'zelmor', zv(tiny, alongTiny, none),     ''
  'zelmor: spline statistic, tiny column',      'zelmor', zv(tiny, alongTiny, spline),   ''
  'zelmor: spline statistic, start off its axis', 'zelmor', zv(tiny, offAxis, spline),   ''
};

yy = sum(y .^ 2);
for c = 1:size(cases, 1)
  [what, plugin, args, id] = cases{c, :};
  raised = '';
  message = '';
  out = {};
  try
    if strcmp(plugin, 'kavrel')
      out = cell(1, 9);
    else
      out = cell(1, 1);
    end
    [out{:}] = feval(plugin, args{:});
  catch err
    raised = err.identifier;
    message = err.message;
  end
  if ~strcmp(raised, id)
    error('test:illConditioned', '%s: expected "%s", got "%s" (%s)', what, id, raised, message);
  end
  if ~isempty(id)
    named = {'sum(y.^2)', 'ill-conditioned', 'standardise Z'};
    for k = 1:numel(named)
      if isempty(strfind(message, named{k}))
        error('test:illConditioned', '%s: the message does not name "%s": %s', what, named{k}, ...
              message);
      end
    end
    continue;
  end
  % An admissible call: its least-squares sums not above the zero fit's.
  if strcmp(plugin, 'kavrel')
    sums = [out{9}.Rss, sum(out{9}.Residuals(:) .^ 2)];
  elseif isfield(args{end}, 'Statistic')
    sums = out{1}(:)';
  else
    sums = [];   % kernel sums, not those of a least-squares fit
  end
  if ~all(sums <= yy)
    error('test:illConditioned', '%s: residual sums [%s] above sum(y.^2) = %.17g', what, ...
          sprintf(' %.17g', sums), yy);
  end
end
fprintf('test_ill_conditioned: %d cases passed\n', size(cases, 1));
end
