function table = link_significance(fit)
%LINK_SIGNIFICANCE  Approximate tests that each link is zero, and linear.
%   TABLE (q x 2 cell, columns 'zero' and 'linear') holds for link k the
%   F approximation [F df1 df2 p] of the spline statistic of zelmor
%   (option Statistic 1, no bootstrap): the least-squares fits on the
%   spline design at the fitted directions with and without link k
%   restricted. The plug-in tests the last links, so link k is moved last
%   (the columns of W, the start, bandwidths and multipliers reordered
%   alike: the same model). Cheap: one spline fit per entry, no kernel
%   bootstrap. The bootstrap p-value of the same hypothesis comes from
%   zelmor_test (see kavrel_summary).
[p, q] = size(fit.theta);
d = size(fit.beta, 1);
o = fit.options;
K = fit.K;
R = o.Multipliers;
settings = [size(R, 1), o.Window, o.BiasTerms];
start = fit.call{1};
h = fit.h;
if isfield(fit, 'hSD')
    h = fit.hSD;
end
nulls = [0 2];  % the plug-in's zero and linear
table = cell(q, 2);
for k = 1:q
    order = [setdiff(1:q, k), k];
    data = fit.data;
    W = data(:, 1 + d + p + (1:q));
    data(:, 1 + d + p + (1:q)) = W(:, order);
    for j = 1:2
        args = {start(:, order), K, [p 0 0 d q 1], o.Order, K, h(order), R(:, order), settings, ...
                0, 0, nulls(j), 0, o.Tolerance, o.MaxIterations, 2, [], struct('Statistic', 1)};
        [~, ~, info] = zelmor(data, args{:});
        table{k, j} = info.FTest;
    end
end
end
