function test_wrap_singular_grid()
% kavrel_fit says, by identifier, when grid estimates stay at the singular
% rule's 0 (points with no data near them, which no wider bandwidth mends),
% and stays silent when every estimate has its data.
[restoreDir, y, X, Z, W] = wrap_setup(120, 5);
inside = repmat(linspace(-0.5, 0.5, 9)', 1, size(W, 2));
far = inside;
far(1:2, 1) = [-40; 40];
lastwarn('');
fit = kavrel_fit(y, X, Z, W, 'Knots', 2, 'Grid', inside);
[~, id] = lastwarn();
assert(~strcmp(id, 'kavrel:fit:singularGrid') && all(fit.g(:) ~= 0));
lastwarn('');
fit = kavrel_fit(y, X, Z, W, 'Knots', 2, 'Grid', far);
[message, id] = lastwarn();
assert(strcmp(id, 'kavrel:fit:singularGrid'), 'no warning: "%s" %s', message, id);
assert(~isempty(strfind(message, '2 of the')) && ~isempty(strfind(message, 'link 1')), message);
assert(all(fit.g(1:2, 1) == 0) && all(fit.g(3:end, 1) ~= 0));
clear restoreDir;
end
