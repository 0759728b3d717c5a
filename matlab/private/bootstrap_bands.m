function bands = bootstrap_bands(g, links, level)
%BOOTSTRAP_BANDS  Pointwise and simultaneous bands from bootstrap replicates.
%   G is the G x q kernel estimate, LINKS the G x q x B replicate estimates
%   of the plug-in's bootstrap. sd is the replicates' standard deviation
%   (divisor B - 1) at each grid point; the pointwise band is
%   g -/+ z*sd with z the normal quantile at LEVEL. The simultaneous band of
%   link k is g -/+ c_k*sd, c_k the LEVEL order statistic (the
%   ceil(LEVEL*B)-th smallest) of the sup-t values
%       t_b = max over the grid of |links(:, k, b) - mean| ./ sd
%   (points with sd = 0 left out of the maximum).
[G, q, B] = size(links);
if numel(size(links)) < 3
    B = 1;
end
centre = mean(links, 3);
if B > 1
    sd = std(links, 0, 3);
else
    sd = zeros(G, q);
end
z = sqrt(2) * erfinv(level);
critical = nan(1, q);
for k = 1:q
    use = sd(:, k) > 0;
    if B > 1 && any(use)
        dev = abs(reshape(links(use, k, :), sum(use), B) - repmat(centre(use, k), 1, B));
        t = sort(max(dev ./ repmat(sd(use, k), 1, B), [], 1));
        critical(k) = t(ceil(level * B));
    end
end
crit = repmat(critical, G, 1);
bands = struct('method', 'bootstrap', 'level', level, 'sd', sd, ...
               'lower', g - z * sd, 'upper', g + z * sd, ...
               'simlower', g - crit .* sd, 'simupper', g + crit .* sd, ...
               'critical', critical, 'replicates', B, 'links', links);
end
