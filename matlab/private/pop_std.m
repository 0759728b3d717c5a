function s = pop_std(u)
%POP_STD  Standard deviation with divisor n by the one-pass moment formula.
%   mean = S1/n, v = S2/n - mean^2 (not clamped at zero), s = sqrt(v), with
%   S1 and S2 accumulated in element order: the rule the plug-ins use for
%   their rule-of-thumb bandwidth scale.
u = u(:);
n = numel(u);
c1 = cumsum(u);
c2 = cumsum(u .* u);
mu = c1(end) / n;
s = sqrt(c2(end) / n - mu * mu);
end
