function test_wrap_limits()
% Counts of the user layer that would make it allocate beyond any memory are
% refused by identifier before anything is built (found by the fuzzer: each
% ended in the host's out-of-memory error without an identifier).
[restoreDir, y, X, Z, W] = wrap_setup(80, 3);
cases = {
  % function      options                          identifier
  'kavrel_fit',   {'Grid', 3e9},                   'kavrel:fit:badGrid'
  'kavrel_fit',   {'Grid', 1e300},                 'kavrel:fit:badGrid'
  'kavrel_fit',   {'Window', [2 3e9]},             'kavrel:fit:badWindow'
  'kavrel_fit',   {'Window', 1e6},                 'kavrel:fit:badWindow'
  'zelmor_test',  {'Bootstrap', 3e9},              'zelmor:test:badBootstrap'
  'zelmor_test',  {'Window', 3e9},                 'zelmor:test:badWindow'
};
for c = 1:size(cases, 1)
  [fn, opts, id] = cases{c, :};
  raised = '';
  try
    feval(fn, y, X, Z, W, 'Knots', 2, opts{:});
  catch err
    raised = err.identifier;
  end
  if ~strcmp(raised, id)
    error('test:wrapLimits', '%s with %s: expected %s, got "%s"', fn, opts{1}, id, raised);
  end
end
% The largest admitted counts still run.
fit = kavrel_fit(y, X, Z, W, 'Knots', 2, 'Grid', 1e3, 'Window', [2 2]);
if size(fit.grid, 1) ~= 1e3
  error('test:wrapLimits', 'a grid of 1e3 points gave %d rows', size(fit.grid, 1));
end
fprintf('test_wrap_limits: %d cases passed\n', size(cases, 1));
end
