function build(outdir, plugins)
%BUILD  Compile the kavrel and zelmor plug-ins with mex (MATLAB or GNU Octave).
%
%   build               builds both plug-ins into the folder of this file,
%                       beside their help stubs kavrel.m and zelmor.m
%   build(outdir)       builds them into outdir and copies the help stubs there
%   build(outdir, {'kavrel'})  builds only the plug-ins named
%
%   Every plug-in is compiled from its own folder plus toolkit/ and engine/,
%   as C++17 with optimisation and without contraction into fused
%   multiply-add (-ffp-contract=off on gcc and clang), so that MATLAB and
%   Octave builds give the same results bit for bit.

root = fileparts(mfilename('fullpath'));
if nargin < 1 || isempty(outdir)
  outdir = root;
end
if nargin < 2
  plugins = {'kavrel', 'zelmor'};
end
if ~exist(outdir, 'dir')
  mkdir(outdir);
end

octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
shared = [dir(fullfile(root, 'toolkit', '*.cpp')); dir(fullfile(root, 'engine', '*.cpp'))];
shared = cellfun(@(name, folder) fullfile(folder, name), {shared.name}, ...
                 {shared.folder}, 'UniformOutput', false);

for i = 1:numel(plugins)
  name = plugins{i};
  entry = fullfile(root, name, [name '_mex.cpp']);
  if ~exist(entry, 'file')
    error('build:missingSource', 'build: %s not found.', entry);
  end
  own = dir(fullfile(root, name, '*.cpp'));
  own = cellfun(@(n) fullfile(root, name, n), {own.name}, 'UniformOutput', false);
  sources = [own, shared];
  fprintf('build: %s\n', name);
  if octave
    build_octave(root, fullfile(outdir, [name '.mex']), sources);
  else
    build_matlab(root, outdir, name, sources);
  end
  stub = fullfile(root, [name '.m']);
  target = fullfile(outdir, [name '.m']);
  if exist(stub, 'file') && ~strcmp(strrep(stub, '\', '/'), strrep(target, '\', '/'))
    copyfile(stub, target);
  end
end
end

function build_octave(root, output, sources)
% mkoctfile takes its compiler flags from CXXFLAGS; they are set for this call
% only and restored afterwards.
flags = '-O2 -ffp-contract=off -std=c++17 -fPIC';
saved = getenv('CXXFLAGS');
setenv('CXXFLAGS', flags);
try
  mkoctfile('--mex', ['-I' root], '-o', output, sources{:});
catch err
  setenv('CXXFLAGS', saved);
  rethrow(err);
end
setenv('CXXFLAGS', saved);
end

function build_matlab(root, outdir, name, sources)
args = {['-I' root], '-O', '-outdir', outdir, '-output', name};
cc = mex.getCompilerConfigurations('C++', 'Selected');
if isempty(cc)
  error('build:noCompiler', 'build: no C++ compiler is set up for mex (run mex -setup C++).');
end
if ~isempty(regexpi(cc.ShortName, 'g\+\+|gcc|clang|mingw', 'once'))
  args{end + 1} = 'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off';
else
  args{end + 1} = 'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise';
end
mex(args{:}, sources{:});
end
