function [id, message, out] = call_error(fn, args)
% Calls out = fn(args{:}) and returns the identifier and message of the
% error it raises ('' and '' when it returns; out is then its output).
id = '';
message = '';
out = [];
try
    out = feval(fn, args{:});
catch err
    id = err.identifier;
    message = err.message;
end
end
