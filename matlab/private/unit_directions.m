function theta = unit_directions(theta)
%UNIT_DIRECTIONS  Each column at unit length with a non-negative first entry.
for k = 1:size(theta, 2)
    v = theta(:, k) / norm(theta(:, k));
    if v(1) < 0
        v = -v;
    end
    theta(:, k) = v;
end
end
