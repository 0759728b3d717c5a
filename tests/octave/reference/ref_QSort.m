function a = ref_QSort(a, first, last)
% Quicksort of the inclusive 0-based range first..last of a (first element
% as pivot, hole-filling partition). Returns the reordered array.
if first >= last
  return;
end
pivot = a(first + 1);
i = first;
j = last;
while i < j
  while i < j && a(j + 1) > pivot
    j = j - 1;
  end
  if i < j
    a(i + 1) = a(j + 1);
    i = i + 1;
  end
  while i < j && a(i + 1) < pivot
    i = i + 1;
  end
  if i < j
    a(j + 1) = a(i + 1);
    j = j - 1;
  end
end
a(i + 1) = pivot;
a = ref_QSort(a, first, i - 1);
a = ref_QSort(a, i + 1, last);
end
