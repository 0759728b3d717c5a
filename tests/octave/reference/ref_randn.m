function [out, s] = ref_randn(n, mn, sd, s)
% n approximately normal numbers, each twelve uniforms summed, shifted by 6
% and scaled; the state s is returned advanced (12 steps per number).
out = zeros(n, 1);
for i = 1:n
  z = 0.0;
  for r = 1:12
    [u, s] = ref_rand(1, s);
    z = z + u;
  end
  out(i) = (z - 6.0) * sd + mn;
end
end
