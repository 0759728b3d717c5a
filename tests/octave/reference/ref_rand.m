function [out, s] = ref_rand(n, s)
% n uniforms in [0, 1) from the congruential generator (modulus 65536);
% the state s is returned advanced.
out = zeros(n, 1);
for i = 1:n
  x = 2053 * s + 13849;
  k = fix(x * (1 / 65536));
  x = x - k * 65536;
  s = x;
  out(i) = x * (1 / 65536);
end
end
