function test_wrap_kernel_sums()
% zelmor_test's KernelSums: 'running' passes KernelSums 1 to the plug-in (the
% same bits as the direct call), gives the exact mode's decision and nearly its
% sums with the same draws, 'exact' is the default, and a bad name is refused.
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
end
