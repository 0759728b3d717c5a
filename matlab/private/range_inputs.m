function inputs = range_inputs(args, draws, first, count, threads)
%RANGE_INPUTS  Inputs 2 to 18 of zelmor for replicates FIRST..FIRST+COUNT-1.
%   ARGS are inputs 2 to 16 of the whole run (its B is replaced by COUNT, at
%   least 1), DRAWS the n x B supplied draws or [] for the generator, FIRST
%   1-based and THREADS the worker threads of the call ([]: the plug-in's
%   default, all). Replicate b is seeded with b - 1 + RSS0 in any range, so
%   ranges concatenate to the single call bit for bit. A 16th element of
%   ARGS, when there, is the options struct the range's options start from.
base = struct();
if numel(args) > 15
    base = args{16};
    args = args(1:15);
end
args{12} = count;
part = [];
if ~isempty(draws)
    part = draws(:, first:first + count - 1);
end
opts = base;
opts.FirstReplicate = first - 1;
if ~isempty(threads)
    opts.Threads = threads;
end
inputs = [args, {part, opts}];
end
