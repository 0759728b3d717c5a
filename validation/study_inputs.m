function [part, parts, outdir, reps] = study_inputs(given, reps)
%STUDY_INPUTS  Common inputs of the Monte Carlo studies.
%   given = the study's varargin: {} (one process runs every replicate and
%   prints the tables) or {part, parts, outdir[, reps]} (a worker of
%   run_parallel.sh runs replicates part, part + parts, ... into outdir).
%   reps is the default replicate count, replaced by a fourth input. Puts the
%   user layer and this folder on the path and creates outdir.
here = fileparts(mfilename('fullpath'));
addpath(fullfile(here, '..', 'matlab'));
addpath(here);
part = 1;
parts = 1;
outdir = tempname();
if numel(given) >= 3
    [part, parts, outdir] = given{1:3};
end
if numel(given) >= 4
    reps = given{4};
end
if ~exist(outdir, 'dir')
    mkdir(outdir);
end
end
