function [theta, shift, factor] = index_units(thetaSD, centre, zScale)
%INDEX_UNITS  Directions of a fit on standardised Z, in the units of Z.
%   A fit on Zs = (Z - centre) ./ zScale with unit directions thetaSD (p x q)
%   has the index Zs*thetaSD_k = (Z - centre)*(thetaSD_k ./ zScale') =
%   factor_k * (Z*theta_k - shift_k), with theta_k = (thetaSD_k ./ zScale')
%   / factor_k of unit length (its first entry keeps its sign, as zScale >
%   0), factor_k = |thetaSD_k ./ zScale'| and shift_k = centre*theta_k. So an
%   index value u of the user's units is factor.*(u - shift) in the
%   plug-in's. With zScale all 1 nothing is scaled: theta = thetaSD and
%   factor = 1 exactly.
[p, q] = size(thetaSD);
factor = ones(1, q);
theta = thetaSD;
if any(zScale ~= 1)
    for k = 1:q
        v = thetaSD(:, k) ./ zScale(:);
        factor(k) = sqrt(sum(v .* v));
        theta(:, k) = v / factor(k);
    end
end
shift = centre * theta;
end
