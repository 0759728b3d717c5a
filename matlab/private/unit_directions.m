function theta = unit_directions(theta)
%UNIT_DIRECTIONS  Each column at unit length, first entry non-negative, for
%   directions moved between units here (the plug-ins bring every start into
%   that form themselves, by the one rule of engine/engine.h).
for k = 1:size(theta, 2)
    v = theta(:, k) / norm(theta(:, k));
    if v(1) < 0
        v = -v;
    end
    theta(:, k) = v;
end
end
