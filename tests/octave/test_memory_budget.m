function test_memory_budget()
% Both entries add up the memory of a call before allocating anything and
% refuse, by identifier and naming the input that drives the size, a call
% that needs more than the machine has or than the MemoryLimit option allows;
% a fit with more spline coefficients than observations is refused at once.
% A limit the call fits under changes no bit.

cd(fileparts(mfilename('fullpath')));   % a help stub elsewhere would shadow the plug-ins
[data, theta0] = zelmor_fixture_data(60);
R = (0.4 + 0.1 * (0:7)') * [1 1];
grid = repmat(linspace(0.2, 0.8, 5)', 1, 2);
% kavrel: n = 60, p = 2, d = 1, q = 2, m = 4; 2*(1 + K + 4) least-squares coefficients.
kv = @(cand, dims, selectK) {data, theta0, grid, cand, dims, [1 1], R, [8 2 2 2], ...
                             1e-6, 20, selectK, 0};
K3 = kv([2 3], [2 1 4 3 2], 0);
% zelmor: same data, bootstrap of B replicates.
zv = @(cand, K, B) {data, theta0, cand, [2 0 0 1 2 1], 4, K, [0.3 0.35], R, [8 2 2 2], ...
                    0, 0, 0, B, 1e-6, 20, 0, []};
Z2 = zv([1 2 3], 2, 2);
limit = @(bytes) struct('MemoryLimit', bytes);

% {description, plug-in, inputs, outputs, identifier ('' = runs), text the message names}
cases = {
  'kavrel under a 1 kB limit',        'kavrel', [K3, {limit(1000)}], 1, 'kavrel:outOfMemory', 'MemoryLimit'
  'kavrel unused K_max = 1e8, 1 GB',  'kavrel', [kv([2 3 1e8], [2 1 4 3 2], 0), {limit(1e9)}], 1, ...
                                      'kavrel:outOfMemory', 'input 4'
  'kavrel fitting K = 2e7 candidate', 'kavrel', kv([2 3 2e7], [2 1 4 3 2], 1), 1, ...
                                      'kavrel:outOfMemory', 'memory this process may use'
  'kavrel m = 100 at n = 60',         'kavrel', kv([2 3], [2 1 100 3 2], 0), 1, ...
                                      'kavrel:tooManyCoefficients', 'm = 100'
  'kavrel K = 26: 62 coefficients',   'kavrel', kv([2 26], [2 1 4 26 2], 0), 1, ...
                                      'kavrel:tooManyCoefficients', 'K, element 4 of input 5'
  'kavrel selection up to K_max = 26', 'kavrel', kv([2 26], [2 1 4 3 2], 1), 1, ...
                                      'kavrel:tooManyCoefficients', 'K_max'
  'kavrel K = 25: 60 coefficients',   'kavrel', kv([2 25], [2 1 4 25 2], 0), 1, '', ''
  'kavrel MemoryLimit 0',             'kavrel', [K3, {limit(0)}], 1, 'kavrel:badOption', 'MemoryLimit'
  'kavrel MemoryLimit NaN',           'kavrel', [K3, {limit(NaN)}], 1, 'kavrel:badOption', 'MemoryLimit'
  'kavrel MemoryLimit text',          'kavrel', [K3, {limit('1e9')}], 1, 'kavrel:badOption', 'MemoryLimit'
  'zelmor under a 1 kB limit',        'zelmor', [Z2, {limit(1000)}], 2, 'zelmor:outOfMemory', 'MemoryLimit'
  'zelmor B = 2e9 under 10 GB',       'zelmor', [zv([1 2 3], 2, 2e9), {limit(1e10)}], 2, ...
                                      'zelmor:outOfMemory', 'input 13'
  'zelmor K = 26: 62 coefficients',   'zelmor', zv([1 2 26], 26, 2), 2, ...
                                      'zelmor:tooManyCoefficients', 'K, input 6'
  'zelmor K = 25: 60 coefficients',   'zelmor', zv([1 2 25], 25, 2), 2, '', ''
  'zelmor MemoryLimit -1',            'zelmor', [Z2, {limit(-1)}], 2, 'zelmor:badOption', 'MemoryLimit'
};

for c = 1:size(cases, 1)
  [what, plugin, args, nout, id, named] = cases{c, :};
  before = args;
  raised = '';
  message = '';
  try
    outs = cell(1, nout);
    [outs{:}] = feval(plugin, args{:});
  catch err
    raised = err.identifier;
    message = err.message;
  end
  if ~strcmp(raised, id)
    error('test:memoryBudget', '%s: expected "%s", got "%s" (%s)', what, id, raised, message);
  end
  if ~isempty(named) && isempty(strfind(message, named))
    error('test:memoryBudget', '%s: the message does not name "%s": %s', what, named, message);
  end
  if ~isequaln(before, args)
    error('test:memoryBudget', '%s: the inputs changed', what);
  end
end

% A limit the call fits under, and the default limit, change no bit.
plain = cell(1, 8);
limited = cell(1, 8);
[plain{:}] = kavrel(K3{:});
[limited{:}] = kavrel(K3{:}, limit(1e12));
if ~isequal(plain, limited)
  error('test:memoryBudget', 'kavrel: a generous MemoryLimit changed the outputs');
end
[r1, b1] = zelmor(Z2{:});
[r2, b2] = zelmor(Z2{:}, limit(1e12));
if ~isequal(r1, r2) || ~isequal(b1, b2)
  error('test:memoryBudget', 'zelmor: a generous MemoryLimit changed the outputs');
end
% Under MemoryLimit fewer fits run at once (one per knot candidate and
% worker: the arrays grow with them), then fewer threads, with the same
% bits; a request far above what the call can use is lowered, not an error.
sel = kv([1 2 3 4 5 6], [2 1 4 3 2], 1);
one = cell(1, 9);
[one{:}] = kavrel(sel{:}, struct('Threads', 1));
eight = cell(1, 9);
[eight{:}] = kavrel(sel{:}, struct('Threads', 8));
r1 = one{9}.Resources;
r8 = eight{9}.Resources;
if ~(r8.MemoryBudget > r1.MemoryBudget && r8.Threads == 8 && strcmp(r8.LimitedBy, 'request'))
  error('test:memoryBudget', 'kavrel: the arrays do not grow with the threads');
end
between = cell(1, 9);
[between{:}] = kavrel(sel{:}, struct('Threads', 8, 'MemoryLimit', (r1.MemoryBudget + r8.MemoryBudget) / 2));
rb = between{9}.Resources;
if ~(rb.Threads >= 1 && rb.FitsAtOnce < 8 && rb.FitsAtOnce <= rb.Threads && ...
     rb.MemoryBudget <= (r1.MemoryBudget + r8.MemoryBudget) / 2 && isequal(one(1:8), between(1:8)))
  error('test:memoryBudget', 'kavrel: MemoryLimit did not lower the fits at once (%d threads, %d fits)', ...
        rb.Threads, rb.FitsAtOnce);
end
% What set the fits at once: one a thread at this size, the option, the limit.
asked = cell(1, 9);
[asked{:}] = kavrel(sel{:}, struct('Threads', 8, 'FitsAtOnce', 2));
ra = asked{9}.Resources;
if ~(strcmp(r8.FitsLimitedBy, 'threads') && r8.FitsAtOnce == 8 && ...
     strcmp(ra.FitsLimitedBy, 'request') && ra.FitsAtOnce == 2 && ...
     (rb.FitsAtOnce == rb.Threads || strcmp(rb.FitsLimitedBy, 'MemoryLimit')) && ...
     isequal(one(1:8), asked(1:8)))
  error('test:memoryBudget', 'kavrel: FitsLimitedBy %s / %s / %s', r8.FitsLimitedBy, ...
        ra.FitsLimitedBy, rb.FitsLimitedBy);
end
many = cell(1, 9);
[many{:}] = kavrel(sel{:}, struct('Threads', 1024));
rm = many{9}.Resources;
if ~(isequal(one(1:8), many(1:8)) && rm.Threads <= 1024 && rm.Threads >= 1)
  error('test:memoryBudget', 'kavrel: Threads 1024 (%d threads, %s)', rm.Threads, rm.LimitedBy);
end
% zelmor has no fits to hold back: MemoryLimit lowers its threads.
Z8 = zv([1 2 3], 2, 8);
[a1, ab1, ai1] = zelmor(Z8{:}, struct('Threads', 1));
[a8, ab8, ai8] = zelmor(Z8{:}, struct('Threads', 8));
half = (ai1.Resources.MemoryBudget + ai8.Resources.MemoryBudget) / 2;
[al, abl, ail] = zelmor(Z8{:}, struct('Threads', 8, 'MemoryLimit', half));
rl = ail.Resources;
if ~(ai8.Resources.Threads == 8 && rl.Threads > 1 && rl.Threads < 8 && ...
     strcmp(rl.LimitedBy, 'MemoryLimit') && rl.MemoryBudget <= half && ...
     isequal([a1; ab1(:)], [al; abl(:)]) && isequal([a1; ab1(:)], [a8; ab8(:)]))
  error('test:memoryBudget', 'zelmor: MemoryLimit did not lower the threads (%d, %s)', ...
        rl.Threads, rl.LimitedBy);
end
[z1, zb1, i1] = zelmor(Z2{:}, struct('Threads', 1));
[z8, zb8, i8] = zelmor(Z2{:}, struct('Threads', 1024));
if ~(isequal(z1, z8) && isequal(zb1, zb8) && i8.Resources.Threads >= 1 && ...
     i1.Resources.Threads == 1)
  error('test:memoryBudget', 'zelmor: Threads 1024 changed the outputs');
end
fprintf('test_memory_budget: %d cases, 2 bit comparisons and the thread limits passed\n', size(cases, 1));
end
