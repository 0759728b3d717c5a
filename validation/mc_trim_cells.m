function cells = mc_trim_cells()
%MC_TRIM_CELLS  {null, c, n} of every cell of mc_trim.
cells = {
    'linear',   0,    500
    'linear',   0.25, 500
    'linear',   0.5,  500
    'constant', 0,    500
    'constant', 0.1,  500
    'constant', 0.2,  500
    'linear',   0,    2000
    'linear',   0.1,  2000
    'linear',   0.2,  2000
    'constant', 0,    2000
    'constant', 0.05, 2000
    'constant', 0.1,  2000
    };
end
