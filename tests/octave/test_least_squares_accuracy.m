function test_least_squares_accuracy()
% Spline fits on badly scaled data keep least-squares accuracy: one weight
% of 1e9 makes the spline columns of its link nearly parallel, which took the
% residual sum of kavrel's fit far above sum(y.^2) (1080.5 against 207.2 and
% 35311.9 against 416.5 in the two calls the fuzzer found). Each call's
% residual sum (output 9's Rss) is not above sum(y.^2), equals that of a
% Householder solve (backslash) of the design rebuilt at the fit's index and
% knots to a relative 1e-7 (the rebuilt design's own rounding: 1.2e-9 on the
% ordinary fixture), and has the same bits on 1 and 4 threads.

cd(fileparts(mfilename('fullpath')));   % a help stub elsewhere would shadow the plug-ins
[base, theta0] = zelmor_fixture_data(60);   % the fuzzer's fixture
R = (0.4 + 0.1 * (0:7)') * [1 1];
grid = repmat(linspace(0.2, 0.8, 5)', 1, 2);
searched = struct('Threads', 2, 'StartLevel', 1, 'Bootstrap', 2, 'ProfileScores', 1, ...
                  'IndexQuantiles', [0.1 0.9], 'NewRows', base(1:4, 2:end));

heavy = base;
heavy(25, 5) = 1e9;                      % the fuzzer's first call: W(25, 1) = 1e9
heavyRows = base;
heavyRows(7, 5) = 1e9;                   % its second: W(7, 1) = 1e9, then rows repeated
heavyRows = [heavyRows; heavyRows(1:32, :)];
heavyRows = [heavyRows; heavyRows(1:27, :)];
heavyLast = base;
heavyLast(40, 6) = 1e9;                  % the second link's weight

% {description, data, selectK, selectH, options}
cases = {
  'one weight 1e9',                          heavy,     0, 0, struct()
  'one weight 1e9, rows repeated, searched', heavyRows, 1, 1, searched
  'a weight 1e9 of the second link',         heavyLast, 0, 0, struct()
  'the ordinary fixture',                    base,      0, 0, struct()
};
for c = 1:size(cases, 1)
    [what, data, selectK, selectH, opts] = cases{c, :};
    args = {data, theta0, grid, [2 3], [2 1 4 3 2], [1 1], R, [8 2 2 2], 1e-6, 20, selectK, selectH};
    out = cell(1, 9);
    [out{:}] = kavrel(args{:}, opts);
    d = out{9};
    yy = data(:, 1);
    assert(d.Rss <= sum(yy .^ 2), '%s: Rss %.17g above sum(y.^2) = %.17g', what, d.Rss, sum(yy .^ 2));
    stable = stable_rss(data, d, 4, 2);
    assert(abs(d.Rss - stable) <= 1e-7 * stable, '%s: Rss %.17g, a stable solve %.17g', what, ...
           d.Rss, stable);
    one = opts;
    one.Threads = 1;
    four = opts;
    four.Threads = 4;
    a = cell(1, 9);
    b = cell(1, 9);
    [a{:}] = kavrel(args{:}, one);
    [b{:}] = kavrel(args{:}, four);
    assert(isequaln(a(1:8), b(1:8)) && isequaln(a{9}.Rss, b{9}.Rss), '%s: threads', what);
end
end

% Residual sum of the spline fit's least squares by backslash, the design
% [X.*W_k, B(U_k).*W_k] for each link k rebuilt from output 9's Index and
% KnotVectors (order m, q links, one linear column).
function rss = stable_rss(data, d, m, q)
y = data(:, 1);
X = data(:, 2);
W = data(:, end - q + 1:end);
D = [];
for k = 1:q
    t = d.KnotVectors(:, k);
    t = t(~isnan(t));
    D = [D, X .* W(:, k), bspline_basis(t, m, d.Index(:, k)) .* W(:, k)]; %#ok<AGROW>
end
rss = sum((y - D * (D \ y)) .^ 2);
end

% B-splines of order m on knots t at the points u (Cox-de Boor; the points
% lie inside the end knots).
function B = bspline_basis(t, m, u)
nt = numel(t);
B = zeros(numel(u), nt - 1);
for j = 1:nt - 1
    B(:, j) = u >= t(j) & u < t(j + 1);
end
for k = 2:m
    for j = 1:nt - k
        left = 0;
        right = 0;
        if t(j + k - 1) > t(j)
            left = (u - t(j)) / (t(j + k - 1) - t(j)) .* B(:, j);
        end
        if t(j + k) > t(j + 1)
            right = (t(j + k) - u) / (t(j + k) - t(j + 1)) .* B(:, j + 1);
        end
        B(:, j) = left + right;
    end
end
B = B(:, 1:nt - m);
end
