function post_install(desc)
%POST_INSTALL  Moves the help texts kavrel.m and zelmor.m beside the plug-ins.
%   Octave's package manager puts .m files and compiled files in separate
%   folders; help finds the text of a MEX file only in an .m file of the
%   same name in the MEX file's own folder.
found = dir(fullfile(desc.archprefix, '*', 'kavrel.mex'));
if isempty(found)
    error('kavrel:install', 'The compiled plug-in kavrel.mex is missing under %s.', desc.archprefix);
end
archdir = fullfile(desc.archprefix, found(1).name);
if isfield(found, 'folder')
    archdir = found(1).folder;
end
stubs = {'kavrel.m', 'zelmor.m'};
for i = 1:numel(stubs)
    [ok, message] = movefile(fullfile(desc.dir, stubs{i}), fullfile(archdir, stubs{i}));
    if ~ok
        error('kavrel:install', 'Could not move %s beside the plug-ins: %s', stubs{i}, message);
    end
end
end
