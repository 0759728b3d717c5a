function display(r)
%DISPLAY  The compact view of a result, under its name.
name = inputname(1);
if isempty(name)
    name = 'ans';
end
fprintf('%s =\n\n', name);
disp(r);
fprintf('\n');
end
