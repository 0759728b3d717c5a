function s = ref_design_times(D, c, n, ncol)
% D * c as a running sum over the columns, column 0 first.
s = zeros(n, 1);
for a = 1:ncol
  s = s + D(:, a) .* c(a);
end
end
