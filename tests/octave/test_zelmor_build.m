function test_zelmor_build()
% build.m in Octave: it compiles the zelmor plug-in into a fresh folder with
% its help stub beside it, and that plug-in gives exactly the results of the
% plug-in under test, bootstrap included (same sources, same flags).
here = fileparts(mfilename('fullpath'));
root = fileparts(fileparts(here));
cd(tempdir());   % a help stub in the current folder would shadow the plug-in
tested = fileparts(which('zelmor'));

n = 40;
i = (1:n)';
z1 = mod(i * 0.6180339887498949, 1);
z2 = mod(i * 0.4142135623730951, 1);
x = cos(1.3 * i);
w = 0.5 + mod(i * 0.7320508075688772, 1);
y = (0.5 * x + sin(3 * (0.8 * z1 + 0.6 * z2))) + w .* (x + (0.6 * z1 + 0.8 * z2) .^ 2);
R = (0.5 + 0.15 * (0:7)') * [1 1];
args = {[y x z1 z2 ones(n, 1) w], [0.7 0.5; 0.7 0.8], [1 2 3], [2 0 0 1 2 1], 4, 2, ...
        [0.9 1.1], R, [8 2 2 2], 1, 1, 2, 3, 1e-6, 50, 2};
[res, boot] = zelmor(args{:});

outdir = tempname();
addpath(root, '-end');   % for build.m; last, so its help stub shadows nothing
unwind_protect
  build(outdir, {'zelmor'});
  assert(numel(dir(fullfile(outdir, ['zelmor.' mexext()]))) == 1);
  assert(numel(dir(fullfile(outdir, 'zelmor.m'))) == 1);
  rmpath(tested);
  addpath(outdir);
  clear zelmor;
  assert(strcmp(fileparts(which('zelmor')), outdir));
  [res2, boot2] = zelmor(args{:});
  assert(isequal(res2, res) && isequal(boot2, boot));
  assert(~isempty(strfind(evalc('help zelmor'), 'ZELMOR(DATA, THETA0, CAND, DIMS, M, K, H, R')));
unwind_protect_cleanup
  rmpath(root);
  if any(strcmp(strsplit(path(), pathsep()), outdir))
    rmpath(outdir);
  end
  clear zelmor;
  confirm_recursive_rmdir(false, 'local');
  if exist(outdir, 'dir')
    rmdir(outdir, 's');
  end
end_unwind_protect
end
