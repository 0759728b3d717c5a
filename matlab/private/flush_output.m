function flush_output()
%FLUSH_OUTPUT  Shows what was printed so far (progress lines) at once.
if exist('OCTAVE_VERSION', 'builtin') ~= 0
    fflush(stdout);
else
    drawnow();
end
end
