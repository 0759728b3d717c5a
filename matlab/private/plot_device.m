function device = plot_device(prefix, file, dpi)
%PLOT_DEVICE  The print device of a file name's extension.
%   .png (at dpi dots per inch), .pdf, .svg or .eps (colour); any other
%   extension is refused with '<prefix>:badFormat'.
[~, ~, ext] = fileparts(file);
switch lower(ext)
    case '.png'
        device = {'-dpng', sprintf('-r%d', dpi)};
    case '.pdf'
        device = {'-dpdf'};
    case '.svg'
        device = {'-dsvg'};
    case '.eps'
        % -loose keeps the page as the bounding box: no external tool needed.
        device = {'-depsc', '-loose'};
    otherwise
        error([prefix ':badFormat'], ...
              'File must end in .png, .pdf, .svg or .eps (the format follows the extension); got ''%s''.', file);
end
end
