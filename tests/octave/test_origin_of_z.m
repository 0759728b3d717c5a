function test_origin_of_z()
% The answers do not depend on the origin of Z beyond the rounding of the
% shifted data: zelmor's sums with a given bandwidth, kavrel's directions,
% sigma2, rule-of-thumb bandwidths and link estimates (on a grid shifted with
% the index), from offsets of 1e3 to 1e8, against the same data centred.
here = fileparts(mfilename('fullpath'));
startDir = cd(tempdir());   % a help stub in the current folder would shadow the plug-in
restoreDir = onCleanup(@() cd(startDir));
addpath(here);

[data, theta0] = zelmor_fixture_data(100);
R = (0.5 + 0.15 * (0:7)') * [1 1];
centred = data;
centred(:, 3:4) = data(:, 3:4) - repmat(mean(data(:, 3:4)), size(data, 1), 1);
grid = repmat(linspace(-0.2, 0.2, 5)', 1, 2);
zcall = @(d, nt) zelmor(d, theta0, 3, [2 1 0 1 2 1], 4, 3, [0.3 0.35], R, [8 2 2 2], 0, 0, nt);
base = cell(1, 3);
for nt = 0:2
    base{nt + 1} = zcall(centred, nt);
end
ref = cell(1, 9);
[ref{:}] = kavrel(centred, theta0, grid, 3, [2 1 4 3 2], [1 1], R, [8 2 2 2]);
th = reshape(ref{1}, 2, 2);
for offset = [1e3 1e5 1e7 1e8 -1e6]
    moved = data;
    moved(:, 3:4) = data(:, 3:4) + offset;
    % The shifted data carry an absolute rounding of eps * |offset|, against a
    % spread of about 0.3 in each column.
    tol = 1e4 * eps * abs(offset) + 1e-12;
    for nt = 0:2
        r = zcall(moved, nt);
        assert(all(abs(r - base{nt + 1}) <= tol * base{nt + 1}), ...
               'zelmor, offset %g, null %d: %s vs %s', offset, nt, mat2str(r', 12), ...
               mat2str(base{nt + 1}', 12));
    end
    % The index moves by offset * sum(theta_k); so does the grid.
    shift = offset * sum(th, 1) + sum(th .* repmat(mean(data(:, 3:4))', 1, 2), 1);
    out = cell(1, 9);
    [out{:}] = kavrel(moved, theta0, grid + repmat(shift, 5, 1), 3, [2 1 4 3 2], [1 1], R, ...
                      [8 2 2 2]);
    assert(max(abs(out{1} - ref{1})) <= tol, 'kavrel theta, offset %g', offset);
    assert(abs(out{8} - ref{8}) <= tol * ref{8}, 'kavrel sigma2, offset %g', offset);
    assert(max(abs(out{9}.Bandwidths - ref{9}.Bandwidths)) <= tol * max(ref{9}.Bandwidths), ...
           'kavrel bandwidths, offset %g', offset);
    assert(max(abs(out{3}(:) - ref{3}(:))) <= 1e3 * tol, 'kavrel link estimates, offset %g', offset);
end
clear restoreDir;
end
