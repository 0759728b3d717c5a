function [theta, c, ghat, best] = ref_Est_BIC(c, y, Z, X, W, XW, theta0, n, p, d, q, m, cand, nK, tol, maxiter)
% Knot count by BIC: one fit per candidate from the same theta0, criterion
% log(rss/n) + log(n)*(m + K)/n, first strict minimum; best is 0-based.
% The coefficient array c is shared by the candidate fits, as in the driver.
Kmax = cand(nK);
Nc = q * (d + m + Kmax);
sth = cell(1, nK);
sc = cell(1, nK);
sg = cell(1, nK);
rss = zeros(nK, 1);
for i = 1:nK
  Ki = cand(i);
  tau = ref_knot_levels(Ki);
  [theta, c, ghat, rss(i)] = ref_Est_Newton(c, y, Z, X, W, XW, theta0, tau, n, p, d, q, Ki, m, tol, maxiter);
  sth{i} = theta;
  sc{i} = c(1:Nc);
  sg{i} = ghat;
end
bic = zeros(nK, 1);
for i = 1:nK
  bic(i) = log(rss(i) / n) + log(n) * (m + cand(i)) / n;
end
best = 0;
for i = 1:nK-1
  if bic(best + 1) > bic(i + 1)
    best = i;
  end
end
theta = sth{best + 1};
c(1:Nc) = sc{best + 1};
ghat = sg{best + 1};
end
