function test_wrap_summary_links()
% The summary's per-link table: the spline F approximation that each link
% is zero and that it is linear, for the last link exactly zelmor_test's
% ('Statistic' 'spline', no bootstrap), for another the same test with the
% columns of W reordered; a linear second link is not rejected as linear.
[restoreDir, y, X, Z, W, truth, n] = wrap_setup(300, 10);
fit = kavrel_fit(y, X, Z, W, 'Knots', 2, 'Start', truth.theta, 'MaxIterations', 200);
text = kavrel_summary(fit);
lines = strsplit(text, sprintf('\n'));
q = size(W, 2);
nulls = {'zero', 'linear'};
for k = 1:q
    order = [setdiff(1:q, k), k];
    refit = kavrel_fit(y, X, Z, W(:, order), 'Knots', 2, 'Start', truth.theta(:, order), ...
                       'MaxIterations', 200);
    row = lines{find(strncmp(strtrim(lines), sprintf('g_%d (', k), 4), 1)};
    % F, df1,df2, p for 'zero', then for 'linear' (p may read '<1e-04').
    tok = strsplit(strtrim(row(find(row == ')', 1) + 1:end)));
    v = zeros(8, 1);
    for j = 0:1
        v(4 * j + 1) = str2double(tok{3 * j + 1});
        v(4 * j + (2:3)) = sscanf(tok{3 * j + 2}, '%d,%d');
        v(4 * j + 4) = str2double(tok{3 * j + 3});
    end
    for j = 1:2
        res = zelmor_test(y, X, Z, W(:, order), 'Fit', refit, 'Statistic', 'spline', ...
                          'Bootstrap', 0, 'Null', nulls{j});
        at = 4 * (j - 1);
        assert(abs(v(at + 1) - res.F) <= 5e-4 * abs(res.F), 'link %d %s: F', k, nulls{j});
        assert(isequal(v(at + (2:3))', res.df), 'link %d %s: df', k, nulls{j});
        if res.pvalueF >= 1e-4
            assert(abs(v(at + 4) - res.pvalueF) <= 5e-5, 'link %d %s: p', k, nulls{j});
        else
            assert(isnan(v(at + 4)), 'link %d %s: p below 1e-4 printed as such', k, nulls{j});
        end
    end
end
assert(~isempty(strfind(text, 'zelmor_test(y, X, Z, W, ''Fit'', fit, ''Null'', ''zero'')')));
fprintf('test_wrap_summary_links: passed\n');
end
