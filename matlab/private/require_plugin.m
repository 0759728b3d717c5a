function require_plugin(prefix, name)
%REQUIRE_PLUGIN  '<prefix>:pluginMissing' unless the MEX file NAME is found.
%   A help stub of the same name may sit beside the plug-in; only the
%   compiled file counts. A stub found first (for instance in the current
%   folder, which comes before the path) is named in the message.
kind = exist(name, 'file');
if kind == 3
    return;
end
if kind == 2
    error([prefix ':pluginMissing'], ...
          ['%s resolves to the help stub %s, not to the compiled plug-in %s.%s: change to ' ...
           'another folder or put the plug-in''s folder first on the path.'], ...
          name, which(name), name, mexext());
end
error([prefix ':pluginMissing'], ...
      'The compiled plug-in %s (%s.%s) is not on the path; build it and add its folder with addpath.', ...
      name, name, mexext());
end
