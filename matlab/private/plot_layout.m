function layout = plot_layout(q, labels)
%PLOT_LAYOUT  Where kavrel_plot places its panels and its key.
%   LAYOUT = PLOT_LAYOUT(Q, LABELS) for Q links and the key's LABELS (a cell
%   array of texts): one row of up to three panels for q <= 3, two rows of
%   two for q = 4, rows of three beyond. Each panel takes a cell of 3.6 x 3.1
%   inches with room inside it for the title above the box and the tick
%   labels and axis labels beside and below it; the key spans the page below
%   all panels, its entries in as many columns as fit the width. Fields:
%     paper     [width height] of the page in inches
%     panels    q x 4 axes positions (normalised units of the figure)
%     keyBox    the key's position (normalised units of the figure)
%     keyInches [width height] of the key in inches
%     keyCells  one row [x y] per label: where its swatch starts (inches
%               within the key; y is the middle of the row)
%     swatch    length of a swatch in inches
if q <= 3
    cols = q;
elseif q == 4
    cols = 2;
else
    cols = 3;
end
rows = ceil(q / cols);
cellSize = [3.6, 3.1];
margin = struct('left', 0.75, 'right', 0.2, 'bottom', 0.6, 'top', 0.4);

% Key: 7-point text takes about 0.058 inch a character; as many columns
% (each as wide as its longest entry) as fit the page.
swatch = 0.32;
entry = swatch + 0.08 + 0.058 * cellfun(@numel, labels) + 0.3;
width = cols * cellSize(1);
keyCols = max(1, numel(labels));
while keyCols > 1 && sum(column_widths(entry, keyCols)) > width - 0.3
    keyCols = keyCols - 1;
end
colWidth = column_widths(entry, keyCols);
keyRows = max(1, ceil(numel(labels) / keyCols));
rowHeight = 0.22;
keyHeight = keyRows * rowHeight + 0.2;
height = rows * cellSize(2) + keyHeight;

layout.paper = [width, height];
layout.panels = zeros(q, 4);
for k = 1:q
    r = ceil(k / cols);
    c = k - (r - 1) * cols;
    left = (c - 1) * cellSize(1) + margin.left;
    bottom = keyHeight + (rows - r) * cellSize(2) + margin.bottom;
    box = [left, bottom, cellSize(1) - margin.left - margin.right, ...
           cellSize(2) - margin.bottom - margin.top];
    layout.panels(k, :) = box ./ [width, height, width, height];
end
layout.keyInches = [width, keyHeight];
layout.keyBox = [0, 0, 1, keyHeight / height];
% The key's columns centred on the page, filled row by row from the top.
starts = (width - sum(colWidth)) / 2 + [0, cumsum(colWidth)];
layout.keyCells = zeros(numel(labels), 2);
for i = 1:numel(labels)
    r = ceil(i / keyCols);
    c = i - (r - 1) * keyCols;
    layout.keyCells(i, :) = [starts(c), keyHeight - 0.1 - (r - 0.5) * rowHeight];
end
layout.swatch = swatch;
end

function w = column_widths(entry, cols)
% Widths of the key's columns when its entries fill cols columns row by row.
w = zeros(1, cols);
for i = 1:numel(entry)
    c = mod(i - 1, cols) + 1;
    w(c) = max(w(c), entry(i));
end
end
