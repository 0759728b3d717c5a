function s = ref_rss(y, X, W, c, g, n, d, q)
% Residual sum of squares of y against the fitted values with link values g.
r = y - ref_fitted(X, W, c, g, n, d, q);
s = 0;
for i = 1:n
  s = s + r(i) * r(i);
end
end
