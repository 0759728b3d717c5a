function [rows, cols, paper] = plot_layout(q)
%PLOT_LAYOUT  Panel grid and paper size (inches, [width height]) for q links.
%   One row of up to three panels for q <= 3, two rows of two for q = 4,
%   rows of three beyond; every panel 3.6 x 3.4 inches including the
%   legend below it.
if q <= 3
    cols = q;
elseif q == 4
    cols = 2;
else
    cols = 3;
end
rows = ceil(q / cols);
paper = [3.6 * cols + 0.3, 3.4 * rows + 0.2];
end
