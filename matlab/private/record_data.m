function fit = record_data(fit, y, X, Z, W, used)
%RECORD_DATA  Keeps the estimation data and the rows used with a fit.
%   fit.data is [y X Z W] of the rows used (what the plug-in saw: the
%   prediction and the plot evaluate the links through it), fit.rows the
%   logical vector over the rows given (false where 'Missing','omit' left a
%   row out) and fit.omitted the number of rows left out.
fit.data = [y X Z W];
fit.rows = used;
fit.omitted = sum(~used);
fit.names = fit.options.Names;
end
