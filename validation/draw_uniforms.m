function [u, state] = draw_uniforms(count, state)
%DRAW_UNIFORMS  count uniforms on (0, 1) from the validation studies' stream.
%   Lehmer generator state <- 48271 * state mod (2^31 - 1), exact in double
%   precision, so every host draws the same numbers; state carries on.
u = zeros(count, 1);
for i = 1:count
    state = mod(48271 * state, 2147483647);
    u(i) = state / 2147483647;
end
end
