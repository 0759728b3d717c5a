function v = sample_quantile(x, levels)
%SAMPLE_QUANTILE  Averaged inverse of the empirical distribution function.
%   With s the sorted sample and h = n*level: the mean of s(h) and s(h+1)
%   when h is a whole number, else s(floor(h) + 1) (definition 2 of Hyndman
%   and Fan), the rule by which the plug-ins place their knots.
s = sort(x(:));
n = numel(s);
v = zeros(size(levels));
for i = 1:numel(levels)
    h = n * levels(i);
    f = floor(h);
    if h == f
        v(i) = (s(f) + s(f + 1)) * 0.5;
    else
        v(i) = s(f + 1);
    end
end
end
