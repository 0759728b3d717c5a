function U = plugin_index(fit, U, back)
%PLUGIN_INDEX  Index values of the user's units in the plug-in's, or back.
%   U (rows x q) in the units of Z*theta becomes (U - indexShift) .*
%   indexScale, the index of the centred and scaled Z the plug-in saw
%   (see restore_index_units); with BACK true the other way. A fit that
%   records neither shift nor scale leaves U as it is.
q = size(U, 2);
shift = zeros(1, q);
scale = ones(1, q);
if isfield(fit, 'indexShift')
    shift = fit.indexShift;
end
if isfield(fit, 'indexScale')
    scale = fit.indexScale;
end
rows = size(U, 1);
if nargin > 2 && back
    if any(scale ~= 1)
        U = U ./ repmat(scale, rows, 1);
    end
    if any(shift)
        U = U + repmat(shift, rows, 1);
    end
else
    if any(shift)
        U = U - repmat(shift, rows, 1);
    end
    if any(scale ~= 1)
        U = U .* repmat(scale, rows, 1);
    end
end
end
