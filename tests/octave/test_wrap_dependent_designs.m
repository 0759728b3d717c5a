function test_wrap_dependent_designs()
% Designs whose parametric columns W_k and W_k.*X_j are linearly dependent
% (or within 1e-4 of it) are refused by kavrel_fit and zelmor_test, naming
% the dependent columns; nearly collinear ones are fitted. Before, an X
% column equal to a W column
% (or a combination of X columns equal to a constant) gave a "least-squares"
% fit that was not least squares (RSS far above that of the model without
% the column, RSS0 < RSS1 in the test), and a column within 1e-5 of another
% gave NaN everywhere.
[restoreDir, y, X, Z, W] = wrap_setup(200, 4);
n = numel(y);
x = X(:, 1);
w = W(:, 2);
bump = sin(7 * (1:n)');                % a column unrelated to the others
dummy = double(mod((1:n)', 3) == 0);
t = 20 + 40 * mod((1:n)' * sqrt(2), 1);  % an age-like covariate: cubic R(4,4) = 5e-3
% {what, X, W, expected error identifier suffix (or '' to fit), texts the message names}
cases = {
  'X column equal to a W column',      [x w],            W,                  'collinear',      {'{w1.*x2, w2}'}
  'X column proportional to a W column', [x 1e9 * w],    W,                  'collinear',      {'{w1.*x2, w2}'}
  'proportional W columns',            x,                [w 2.5 * w],        'collinear',      {'{w1, w2}', '{w1.*x1, w2.*x1}'}
  'duplicate X columns',               [x x],            W,                  'collinear',      {'{w1.*x1, w1.*x2}', '{w2.*x1, w2.*x2}'}
  'X columns summing to a constant',   [dummy 1 - dummy], W,                 'collinear',      {'{w1, w1.*x1, w1.*x2}'}
  'W column of zeros',                 x,                [W(:, 1) 0 * w],    'collinear',      {'w2 is zero', 'w2.*x1 is zero'}
  'three-term combination',            [x bump x + 2 * bump], W,             'collinear',      {'{w1.*x1, w1.*x2, w1.*x3}'}
  'constant X column',                 [x 3 + 0 * x],    W,                  'constantColumn', {'Column 2 of X'}
  'nearly collinear, 1e-2',            [x x + 1e-2 * bump], W,               '',               {}
  'nearly collinear, 1e-3, tiny units', [x 1e-9 * (w + 1e-3 * bump)], W,     '',               {}
  'cubic in an uncentred covariate',   [t t .^ 2 t .^ 3], W,                 '',               {}
  'within 1e-4: 1e-6',                 [x x + 1e-6 * bump], W,               'collinear',      {'{w1.*x1, w1.*x2}'}
  'collinear to rounding, 1e-13',      [x w + 1e-13 * bump], W,              'collinear',      {'{w1.*x2, w2}'}
  };
fitOpts = {'Knots', 2, 'Bands', 'plugin'};
state = warning('off', 'kavrel:fit:notConverged');
restore = onCleanup(@() warning(state));
for c = 1:size(cases, 1)
  [what, Xc, Wc, reason, texts] = cases{c, :};
  entries = {
    'kavrel:fit',  @() kavrel_fit(y, Xc, Z, Wc, fitOpts{:})
    'zelmor:test', @() zelmor_test(y, Xc, Z, Wc, fitOpts{:}, 'Bootstrap', 0, 'Display', 'off')
    };
  for e = 1:2
    label = sprintf('%s, %s', what, entries{e, 1});
    if isempty(reason)
      out = entries{e, 2}();
      if e == 1
        assert(all(isfinite(out.beta(:))) && all(isfinite(out.se_beta(:))), '%s: fit not finite', label);
      else
        assert(isfinite(out.statistic) && out.RSS0 >= out.RSS1, '%s: test not finite', label);
      end
      continue;
    end
    try
      entries{e, 2}();
      error('test:noError', '%s: no error', label);
    catch err
      assert(strcmp(err.identifier, [entries{e, 1} ':' reason]), '%s: got %s (%s)', label, ...
             err.identifier, err.message);
      for t = 1:numel(texts)
        assert(~isempty(strfind(err.message, texts{t})), '%s: "%s" not in "%s"', label, texts{t}, ...
               err.message);
      end
    end
  end
end

% The message uses the names given; the test of a given fit checks too.
names = struct('X', {{'age', 'union2'}}, 'W', {{'base', 'union'}});
try
  kavrel_fit(y, [x w], Z, W, fitOpts{:}, 'Names', names);
  error('test:noError', 'named columns: no error');
catch err
  assert(strcmp(err.identifier, 'kavrel:fit:collinear') && ...
         ~isempty(strfind(err.message, '{base.*union2, union}')), err.message);
end

% A fitted nearly collinear design is the least-squares fit: its residual
% sum of squares is below that of the model without the extra column.
narrow = kavrel_fit(y, [x x + 1e-2 * bump], Z, W, fitOpts{:});
single = kavrel_fit(y, x, Z, W, fitOpts{:}, 'Start', narrow.theta);
assert(narrow.rss <= single.rss * (1 + 1e-9), 'rss %g above %g', narrow.rss, single.rss);
% The refused 1e-6 design, handed to the plug-in with the same settings,
% has no usable fit: NaN coefficients and residual sum of squares.
out = cell(1, 8);
callArgs = narrow.call;  % the plug-in inputs of the final call
[out{:}] = kavrel(wrap_scaled(narrow, y, [x x + 1e-6 * bump], Z, W), callArgs{:});
assert(any(isnan(out{2})) && isnan(out{8}));
fprintf('test_wrap_dependent_designs: %d designs passed\n', size(cases, 1));
end
