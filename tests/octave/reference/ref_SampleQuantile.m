function res = ref_SampleQuantile(sample, nx, levels, nq)
% Averaged inverse of the empirical distribution function at nq levels.
% The ascending order of NaN-free data is unique, so the built-in sort gives
% the same sorted copy as the quicksort (ref_QSort) and is much faster here.
s = sort(sample(1:nx));
res = zeros(nq, 1);
for k = 1:nq
  h = nx * levels(k);
  f = floor(h);
  if h == f
    res(k) = (s(f) + s(f + 1)) * 0.5;
  else
    res(k) = s(f + 1);
  end
end
end
