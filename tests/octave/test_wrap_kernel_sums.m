function test_wrap_kernel_sums()
% zelmor_test's KernelSums: 'running' passes KernelSums 1 to the plug-in (the
% same bits as the direct call), gives the exact mode's decision and nearly its
% sums with the same draws, 'exact' is the default, and a bad name is refused.
% kavrel_fit's and kavrel_predict's the same: the links and band replicates of
% the running fit within 1e-10 of max |y| of the exact fit's, everything else
% the same bits, its final call the plug-in's with KernelSums 1.
[restoreDir, y, X, Z, W, truth, n, data, p, q, d] = wrap_setup(300, 29);
fit = kavrel_fit(y, X, Z, W, 'Standardise', false, 'Knots', 2);
[sdata, ~, yScale] = wrap_scaled(fit, y, X, Z, W);
R = repmat((0.2:0.1:2.5)', 1, q);
B = 19;
common = {'Fit', fit, 'Bootstrap', B, 'Display', 'off', 'Seed', 3};
exact = zelmor_test(y, X, Z, W, common{:});
plain = zelmor_test(y, X, Z, W, common{:}, 'KernelSums', 'exact');
running = zelmor_test(y, X, Z, W, common{:}, 'KernelSums', 'Running');
assert(strcmp(exact.kernelSums, 'exact') && strcmp(running.kernelSums, 'running'));
assert(isequal(exact.boot, plain.boot) && exact.RSS0 == plain.RSS0 && exact.RSS1 == plain.RSS1);
assert(abs(running.RSS0 - exact.RSS0) <= 1e-12 * exact.RSS0);
assert(abs(running.RSS1 - exact.RSS1) <= 1e-12 * exact.RSS1);
assert(all(abs(running.boot(:) - exact.boot(:)) <= 1e-6 * exact.boot(:)));
assert(running.pvalue == exact.pvalue);
% The observed sums are the direct plug-in call's with KernelSums 1.
opts = struct('Trim', 1, 'Statistic', 0, 'Residuals', 0, 'StartLevel', 0, 'KernelSums', 1);
sums = zelmor(sdata, fit.options.Start, 2, [p 0 0 d q 1], 4, 2, fit.h, R, [24 2 2 2], 0, 0, 2, ...
              0, 1e-6, 50, 2, [], opts);
y2 = yScale * yScale;
assert(running.RSS0 == sums(1) * y2 && running.RSS1 == sums(2) * y2);
[id, message] = call_error(@zelmor_test, {y, X, Z, W, 'Fit', fit, 'Bootstrap', 0, ...
                                          'KernelSums', 'fast'});
assert(strcmp(id, 'zelmor:test:badKernelSums'), id);
assert(~isempty(strfind(message, 'running')));
opts.KernelSums = 2;
id = call_error(@zelmor, {sdata, fit.options.Start, 2, [p 0 0 d q 1], 4, 2, fit.h, R, ...
                          [24 2 2 2], 0, 0, 2, 0, 1e-6, 50, 2, [], opts});
assert(strncmp(id, 'zelmor:', 7), id);

% kavrel_fit and kavrel_predict, with the bandwidth search and the bands.
base = {'Knots', 2, 'Start', truth.theta, 'Bandwidth', 'search', 'BandReplicates', 9, ...
        'KeepReplicates', true, 'Grid', 200};
exact = struct(kavrel_fit(y, X, Z, W, base{:}));
plain = struct(kavrel_fit(y, X, Z, W, base{:}, 'KernelSums', 'exact'));
running = struct(kavrel_fit(y, X, Z, W, base{:}, 'KernelSums', 'Running'));
assert(isequaln(plain, exact) && strcmp(exact.options.KernelSums, 'exact'));
assert(strcmp(running.options.KernelSums, 'running'));
tolerance = 1e-10 * max(abs(y));
assert(max(abs(running.g(:) - exact.g(:))) <= tolerance);
assert(max(abs(running.bands.links(:) - exact.bands.links(:))) <= 1.62 * tolerance);
assert(any(running.g(:) ~= exact.g(:)));
same = setdiff(fieldnames(exact), {'g', 'lower', 'upper', 'bands', 'options', 'resources'});
for i = 1:numel(same)
  assert(isequaln(running.(same{i}), exact.(same{i})), same{i});
end
% The final call is the plug-in's with KernelSums 1.
[sdata, r] = wrap_scaled(running, y, X, Z, W);
callArgs = running.call;
out = cell(1, 9);
[out{:}] = kavrel(sdata, callArgs{:}, struct('Fallback', 1, 'KernelSums', 1, 'ProfileScores', 1));
assert(isequal(wrap_by_link(out{3}, r), running.g));
% Predictions of the running fit: its final call at the new rows.
rows = 1:40;
pe = kavrel_predict(exact, X(rows, :), Z(rows, :), W(rows, :));
pr = kavrel_predict(running, X(rows, :), Z(rows, :), W(rows, :));
assert(max(abs(pr.link(:) - pe.link(:))) <= tolerance && any(pr.link(:) ~= pe.link(:)));
assert(max(abs(pr.se_link(:) - pe.se_link(:))) <= 1e-6 * max(pe.se_link(:)));
assert(isequal(pr.index, pe.index) && isequal(pr.linear, pe.linear));
[id, message] = call_error(@kavrel_fit, {y, X, Z, W, 'KernelSums', 'fast'});
assert(strcmp(id, 'kavrel:fit:badKernelSums'), id);
assert(~isempty(strfind(message, 'running')));
% The test's own option: with a given fit it is no estimation option.
res = zelmor_test(y, X, Z, W, 'Fit', running, 'Bootstrap', 0, 'KernelSums', 'running');
assert(strcmp(res.kernelSums, 'running'));
end
