function r = ref_maxx(v, n)
% Largest of the first n elements; the earliest wins, NaN never replaces.
r = v(1);
for i = 2:n
  if v(i) > r
    r = v(i);
  end
end
end
