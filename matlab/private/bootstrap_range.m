function [sums, boot] = bootstrap_range(data, args, draws, first, count, threads)
%BOOTSTRAP_RANGE  One zelmor call for the replicates FIRST .. FIRST+COUNT-1.
%   The observed sums and the COUNT x 2 replicate sums; the inputs as for
%   RANGE_INPUTS.
inputs = range_inputs(args, draws, first, count, threads);
[sums, boot] = zelmor(data, inputs{:});
end
