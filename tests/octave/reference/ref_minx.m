function r = ref_minx(v, n)
% Smallest of the first n elements; the earliest wins, NaN never replaces.
r = v(1);
for i = 2:n
  if v(i) < r
    r = v(i);
  end
end
end
