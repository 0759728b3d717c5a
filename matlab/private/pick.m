function v = pick(condition, a, b)
%PICK  a where condition holds, else b.
if condition
    v = a;
else
    v = b;
end
end
