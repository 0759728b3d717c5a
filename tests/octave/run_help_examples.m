function count = run_help_examples(names)
%RUN_HELP_EXAMPLES  Runs the example of every named function's help text.
%   An example is the block of lines indented below a line that starts
%   with 'Example', up to the next blank or less indented line. Each runs
%   in its own workspace with figures invisible; an error or a warning
%   names the function. Returns how many examples ran (a function may have
%   none).
set(0, 'DefaultFigureVisible', 'off');
% The host's notice that gnuplot (the headless toolkit) is discouraged is
% not the examples' own warning.
state = warning('off', 'Octave:gnuplot-graphics');
restore = onCleanup(@() warning(state));
count = 0;
for i = 1:numel(names)
    lines = strsplit(get_help_text(names{i}), sprintf('\n'));
    start = find(strncmp(strtrim(lines), 'Example', 7));
    for s = start(:)'
        margin = indent(lines{s});
        code = {};
        for j = s + 1:numel(lines)
            if isempty(strtrim(lines{j})) || indent(lines{j}) <= margin
                break;
            end
            code{end + 1} = lines{j}; %#ok<AGROW>
        end
        lastwarn('', '');
        try
            evalc('run_code(strjoin(code, sprintf(''\n'')))');
        catch err
            error('check:example', 'The example of %s fails: %s', names{i}, err.message);
        end
        [message, id] = lastwarn();
        if ~isempty(message)
            error('check:exampleWarns', 'The example of %s warns (%s): %s', names{i}, id, message);
        end
        close all;
        count = count + 1;
    end
end
end

function run_code(code)
eval(code);
end

function n = indent(line)
n = find(~isspace(line), 1) - 1;
if isempty(n)
    n = numel(line);
end
end
