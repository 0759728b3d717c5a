function test_zelmor_vs_kavrel()
% The alternative's RSS1 of zelmor against the estimation plug-in kavrel: its
% fit (theta, c, K) and its kernel estimates at the observations' own index
% values, with zelmor given kavrel's rule-of-thumb bandwidths, must give the
% same sum bit for bit. With every link tested as zero, RSS0 is the residual
% sum of the linear part of kavrel's fit alone.

% Run from this folder: a help stub in the working folder would shadow the plug-in.
cd(fileparts(mfilename('fullpath')));

[data, theta0] = zelmor_fixture_data(40);
[n, ~] = size(data);
p = 2; d = 1; q = 2; m = 4;
cand = [1 2 3];
f = [0.9 1.2];
Rb = ones(5, q);        % kavrel's bias grid (2*J1 + 1 rows)
sets = [5 2 2 2];
tol = 1e-6; maxiter = 30;
y = data(:, 1); X = data(:, 2); Z = data(:, 3:4); W = data(:, 5:6);

for selectK = [0 1]
  for K = [1 3]
    dims = [p d m K q];
    % First call: the fit; the grid does not enter it.
    [th, c] = kavrel(data, theta0, zeros(1, q), cand, dims, f, Rb, sets, tol, maxiter, selectK, 0);
    th = reshape(th, p, q);
    U = zeros(n, q);
    h = zeros(1, q);
    for k = 1:q
      for i = 1:n
        s = 0;
        for l = 1:p
          s = s + Z(i, l) * th(l, k);
        end
        U(i, k) = s;
      end
      h(k) = pop_std(U(:, k)) * (1.06 * f(k));
    end
    % Second call: kernel estimates at U itself.
    [th2, c2, est, ~, ~, ~, Kused] = kavrel(data, theta0, U, cand, dims, f, Rb, sets, tol, ...
                                            maxiter, selectK, 0);
    assert(isequal(th2, th(:)) && isequal(c2, c));
    if selectK == 0
      assert(Kused == K);
    end
    rss1 = rss(y, X, W, c, est, d, q);
    rss0 = rss(y, X, W, c, zeros(n, q), d, q);
    res = zelmor(data, theta0, cand, [p 0 0 d q q], m, K, h, ones(8, q), [8 2 2 2], ...
                 selectK, 0, 0, 0, tol, maxiter);
    assert(res(2) == rss1, 'RSS1 %.17g vs %.17g (selectK %d, K %d)', res(2), rss1, selectK, K);
    assert(res(1) == rss0, 'RSS0 %.17g vs %.17g (selectK %d, K %d)', res(1), rss0, selectK, K);
    % The bootstrap driver forms the same observed sums.
    [resb, boot] = zelmor(data, theta0, cand, [p 0 0 d q q], m, K, h, ones(8, q), [8 2 2 2], ...
                          selectK, 0, 0, 1, tol, maxiter, 1);
    assert(isequal(resb, res) && isequal(size(boot), [1 2]));
  end
end
end

function s = pop_std(u)
% Single-pass moments with divisor n, as the rule of thumb forms them.
s1 = 0; s2 = 0;
for i = 1:numel(u)
  s1 = s1 + u(i);
  s2 = s2 + u(i) * u(i);
end
mean = s1 / numel(u);
s = sqrt(s2 / numel(u) - mean * mean);
end

function total = rss(y, X, W, c, g, d, q)
% sum_i (y_i - sum_k W_ik (X_i' beta_k + g_ik))^2, sums in increasing index.
total = 0;
for i = 1:numel(y)
  fit = 0;
  for k = 1:q
    s = 0;
    for j = 1:d
      s = s + X(i, j) * c((k - 1) * d + j);
    end
    s = s + g(i, k);
    fit = fit + W(i, k) * s;
  end
  r = y(i) - fit;
  total = total + r * r;
end
end
