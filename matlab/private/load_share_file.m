function [part, what] = load_share_file(prefix, part, i, kind)
%LOAD_SHARE_FILE  One share handed to a combining call, loaded if a file name.
%   PART is a result or the name of a .mat file holding one variable; I its
%   place among the shares; KIND names what a share is ('zelmor_test
%   result', 'kavrel_fit share'). Returns the share as a plain struct (or as
%   found, for the caller to judge) and WHAT, 'Share i' with the file's name,
%   for messages. Raises '<prefix>:missingFile' and '<prefix>:badParts'.
what = sprintf('Share %d', i);
if ischar(part) || (isa(part, 'string') && isscalar(part))
    file = char(part);
    what = sprintf('Share %d (file %s)', i, file);
    if exist(file, 'file') ~= 2 && exist([file '.mat'], 'file') ~= 2
        error([prefix ':missingFile'], '%s: the file does not exist (a job that has not finished?).', ...
              what);
    end
    try
        held = load(file);
    catch err
        error([prefix ':badParts'], '%s cannot be read as a .mat file: %s', what, err.message);
    end
    names = fieldnames(held);
    if numel(names) ~= 1
        error([prefix ':badParts'], '%s must hold one %s; it holds %d variables.', ...
              what, kind, numel(names));
    end
    part = held.(names{1});
end
part = plain_result(part);
end
