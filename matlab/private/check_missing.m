function mode = check_missing(prefix, mode)
%CHECK_MISSING  The 'Missing' option: 'omit' (drop rows with a NaN) or 'error'.
if isa(mode, 'string') && isscalar(mode)
    mode = char(mode);
end
if ~ischar(mode) || ~any(strcmpi(mode, {'omit', 'error'}))
    error([prefix ':badMissing'], ...
          'Missing must be ''omit'' (leave out the rows holding a NaN) or ''error''.');
end
mode = lower(mode);
end
