function cnt = ref_ols_refusals(action)
% Counts the least-squares calls whose triangular inverse refused. Those
% calls take a fallback path of the plug-ins that this oracle does not model,
% so a comparison is meaningful only while the count stays 0.
% ref_ols_refusals('reset'), ref_ols_refusals('add'), n = ref_ols_refusals().
persistent count
if isempty(count)
  count = 0;
end
if nargin > 0
  if strcmp(action, 'reset')
    count = 0;
  elseif strcmp(action, 'add')
    count = count + 1;
  end
end
cnt = count;
end
