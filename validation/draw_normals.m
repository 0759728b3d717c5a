function [z, state] = draw_normals(count, state)
%DRAW_NORMALS  count standard normals from the validation studies' stream.
%   Box-Muller on pairs of DRAW_UNIFORMS; state carries on.
pairs = ceil(count / 2);
[u, state] = draw_uniforms(2 * pairs, state);
r = sqrt(-2 * log(u(1:pairs)));
z = [r .* cos(2 * pi * u(pairs + 1:end)); r .* sin(2 * pi * u(pairs + 1:end))];
z = z(1:count);
end
