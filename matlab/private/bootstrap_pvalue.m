function [pvalue, nanCount] = bootstrap_pvalue(prefix, statistic, bootstat)
%BOOTSTRAP_PVALUE  p = (1 + #{T*_b >= T}) / (B + 1), conservative about NaN.
%   A replicate statistic that is NaN (its sums are not finite or RSS1 is 0)
%   counts as at least T: a replicate that says nothing cannot make the
%   p-value smaller. nanCount is the number of such replicates; with any of
%   them the warning '<prefix>:nanReplicates' says how many. A statistic T
%   that is NaN gives p NaN with the warning '<prefix>:nanStatistic': no
%   replicate can be compared with it.
B = numel(bootstat);
nanCount = sum(isnan(bootstat));
if isnan(statistic)
    pvalue = NaN;
    warning([prefix ':nanStatistic'], ...
            ['The statistic T = (RSS0 - RSS1)/RSS1 is NaN (RSS0 = RSS1 = 0, or a sum that is ' ...
             'not finite); there is no p-value. Check y (all zero, or scaled near the ' ...
             'limits of double precision) and Order.']);
    return;
end
pvalue = (1 + sum(bootstat >= statistic) + nanCount) / (B + 1);
if nanCount > 0
    warning([prefix ':nanReplicates'], ...
            ['%d of %d bootstrap replicate statistics are NaN; each is counted as at least ' ...
             'T, so the p-value %.4g is conservative.'], nanCount, B, pvalue);
end
end
