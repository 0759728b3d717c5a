function [shares, order] = sorted_shares(prefix, parts, what, load_one, first_of)
%SORTED_SHARES  A combining call's shares, loaded, in replicate order.
%   PARTS is the user's cell array; WHAT names its elements for the message
%   ('kavrel_fit shares'); LOAD_ONE(prefix, part, i) checks and loads share
%   i; FIRST_OF(share) is its first replicate. SHARES come sorted by that
%   replicate; ORDER(k) is the place in PARTS of SHARES{k}, for messages.
%   Raises '<prefix>:badParts' when PARTS is not a non-empty cell array.
if ~iscell(parts) || isempty(parts)
    error([prefix ':badParts'], 'PARTS must be a non-empty cell array of %s or file names.', what);
end
shares = cell(1, numel(parts));
firsts = zeros(1, numel(parts));
for i = 1:numel(parts)
    shares{i} = load_one(prefix, parts{i}, i);
    firsts(i) = first_of(shares{i});
end
[~, order] = sort(firsts);
shares = shares(order);
end
