function test_wrap_predict_rows()
% kavrel_predict at the estimation rows of a fit whose Z carries a large
% offset (taken off before the fit): the rows are moved exactly as the fit's
% data was, so their index values are fit.index bit for bit, every row lies
% inside the range, and the links are the plug-in's kernel estimates at the
% observations' index values (where the local design is singular, the
% plug-in's fallback at a wider bandwidth).
[restoreDir, y, X, Z, W] = wrap_setup(200, 4);
warning('off', 'kavrel:predict:singularDesign');
q = size(W, 2);
for offset = [0 1e8 -3e7]
    fit = kavrel_fit(y, X, Z + offset, W, 'Knots', 3, 'Bands', 'plugin');
    assert(isequal(fit.centre, sum(Z + offset, 1) / size(Z, 1)), 'offset %g: centre', offset);
    pr = kavrel_predict(fit, X, Z + offset, W);
    assert(isequal(pr.index, fit.index) && all(pr.inside(:)), 'offset %g: index', offset);
    % The final call's index values (of the centred Z) as the grid.
    final = cell(1, 9);
    callArgs = fit.call;  % the plug-in inputs of the final call
    [final{:}] = kavrel(fit.data, callArgs{:});
    args = fit.call;
    args{2} = final{9}.Index;
    out = cell(1, 8);
    [out{:}] = kavrel(fit.data, args{:}, struct('Fallback', 1));
    % fit.data holds y and W at unit scale; the links move back by yScale / wScale.
    r = fit.yScale ./ fit.wScale;
    out{3} = wrap_by_link(out{3}, r);
    out{6} = wrap_by_link(out{6}, r .* r);
    singular = out{3} == 0;
    assert(isequal(isnan(pr.link), singular), 'offset %g: singular points', offset);
    assert(~any(singular(:)), 'offset %g: a link value without its fallback', offset);
    assert(isequal(pr.link(~singular), out{3}(~singular)), 'offset %g: links', offset);
    assert(isequal(pr.se_link(~singular), sqrt(max(out{6}(~singular), 0))), ...
           'offset %g: link errors', offset);
    assert(isequal(size(pr.link), [numel(y) q]));
end
fprintf('test_wrap_predict_rows: three offsets passed\n');
end
