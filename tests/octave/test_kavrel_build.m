1;
% build.m in Octave: it compiles the kavrel plug-in into a fresh folder with
% its help stub beside it, and that plug-in gives exactly the results of the
% plug-in under test (same sources, same flags).

function u = lcg_uniform(count, seed)
  u = zeros(count, 1);
  s = seed;
  for i = 1:count
    s = mod(s * 16807, 2147483647);
    u(i) = s / 2147483647;
  end
end

function out = run_all_outputs(args)
  out = cell(1, 8);
  [out{:}] = kavrel(args{:});
end

% ---------------------------------------------------------------------------
here = fileparts(mfilename('fullpath'));
root = fileparts(fileparts(here));
cd(tempdir());   % a help stub in the current folder would shadow the plug-in
tested = fileparts(which('kavrel'));

n = 80;
u = reshape(lcg_uniform(n * 5, 7), n, 5);
Z = 2 * u(:, 1:2) - 1; X = u(:, 3); W = [ones(n, 1), 0.5 + u(:, 4)];
y = sin(Z * [0.8; 0.6]) + W(:, 2) .* (Z * [0.6; -0.8]).^2 + X + 0.1 * u(:, 5);
args = {[y X Z W], [1 0.5; 1 -0.5]', repmat(linspace(-0.7, 0.7, 9)', 1, 2), [2 3], ...
        [2 1 4 3 2], [1 1], repmat((0.3:0.1:1.0)', 1, 2), [8 2 2 2], 1e-6, 50, 1, 1};
expected = run_all_outputs(args);

outdir = tempname();
addpath(root, '-end');   % for build.m; last, so its help stub shadows nothing
unwind_protect
  build(outdir, {'kavrel'});
  assert(numel(dir(fullfile(outdir, ['kavrel.' mexext()]))) == 1);
  assert(numel(dir(fullfile(outdir, 'kavrel.m'))) == 1);
  rmpath(tested);
  addpath(outdir);
  clear kavrel;
  assert(strcmp(fileparts(which('kavrel')), outdir));
  assert(isequal(run_all_outputs(args), expected));
  assert(~isempty(strfind(evalc('help kavrel'), 'kavrel(data, theta0, grid')));
unwind_protect_cleanup
  rmpath(root);
  if any(strcmp(strsplit(path(), pathsep()), outdir))
    rmpath(outdir);
  end
  clear kavrel;
  confirm_recursive_rmdir(false, 'local');
  if exist(outdir, 'dir')
    rmdir(outdir, 's');
  end
end_unwind_protect

disp('test_kavrel_build: all checks passed');
