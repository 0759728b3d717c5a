function next = next_replicate(prefix, range, next, B, what)
%NEXT_REPLICATE  Checks that a share's RANGE starts where the last ended.
%   NEXT is the first replicate not yet covered, B the run's replicates and
%   WHAT names them ('replicates', 'band replicates'). Returns the next
%   replicate after RANGE; with an empty RANGE checks that the shares ended
%   at B. Raises '<prefix>:partsIncomplete' naming the gap or the overlap.
if isempty(range)
    if next ~= B + 1
        error([prefix ':partsIncomplete'], ...
              'The shares must cover %s 1 to %d once; they end at %d.', what, B, next - 1);
    end
    return;
end
if range(1) ~= next
    error([prefix ':partsIncomplete'], ...
          'The shares must cover %s 1 to %d once; replicate %d is %s.', what, B, next, ...
          pick(range(1) > next, 'missing', 'in two shares'));
end
next = range(2) + 1;
end
