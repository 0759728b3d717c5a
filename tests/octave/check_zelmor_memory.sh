#!/usr/bin/env bash
# Memory check of the zelmor plug-in.
#  1. valgrind memcheck on octave-cli running the valid calls of
#     test_zelmor_entry (every path: defaults, knot and bandwidth selection
#     with n < 100, every null type and bootstrap scheme, supplied draws, NaN
#     sums, n = 0) and the invalid ones of test_zelmor_errors (every input
#     check and the size guard). Octave's own allocations are not judged: the
#     check fails on any error or leak record with a frame in the plug-in, or
#     when the Octave run itself fails. --keep-debuginfo keeps the plug-in's
#     names in leak records, which are formed after Octave has unloaded it.
#  2. Natively, under a 3 GB address-space limit (valgrind aborts where new
#     would throw): a call whose 4e10-value normal matrix cannot be allocated
#     must raise zelmor:outOfMemory, a 2e9 x 2 bootstrap output that cannot
#     be created must raise the host's error, and the next call must work.
# Argument: the folder holding zelmor.mex and its help stub.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mexdir="$(cd "$1" && pwd)"
check=check_zelmor_memory
. "$here/memcheck_common.sh"

memcheck_prepare "$mexdir/zelmor.mex"
memcheck_run 'test_zelmor_entry; test_zelmor_errors' 'zelmor memory check: calls done'

# Frames of the plug-in: its file, or its entry and driver functions.
memcheck_filter "zelmor[.]mex|mexFunction|TestNonParam|Est_Kernel_H0|FitAlternative|TestRss"

cat >"$work/zelmor_oom_call.m" <<'OCT'
function zelmor_oom_call()
n = 5; p = 1e5; q = 2;
data = [(1:n)', mod((1:n)' * (1:1 + p + q) * 0.37, 1)];
try
  zelmor(data, ones(p, q), 1, [p 0 0 1 q 1], 4, 1, [1 1], 1, [8 2 2 2]);
  error('check:noError', 'the oversized call raised no error');
catch err
  assert(strcmp(err.identifier, 'zelmor:outOfMemory'), '%s: %s', err.identifier, err.message);
end
% A 2e9 x 2 bootstrap output the host cannot create: the host's own error.
raised = false;
try
  [r, b] = zelmor(data(:, 1:6), [0.7; 0.7], 1, [2 0 0 1 1 0], 4, 0, 1, 1, [8 2 2 2], ...
                  0, 0, 0, 2e9);
catch err
  raised = true;
end
assert(raised, 'the 2e9-replicate call raised no error');
r = zelmor(data(:, 1:6), [0.7; 0.7], 1, [2 0 0 1 1 0], 4, 0, 1, 1, [8 2 2 2]);  % K = 0: 5 coefficients, 5 rows
assert(isequal(size(r), [2 1]));
disp('zelmor memory check: out-of-memory call done');
end
OCT
(
  cd "$work" || exit 1
  ulimit -v 3000000
  timeout 300 octave-cli --no-gui --norc --no-history --quiet \
    --eval "addpath('$mexdir'); addpath('$work'); zelmor_oom_call"
) >"$out" 2>&1
if ! grep -q 'zelmor memory check: out-of-memory call done' "$out"; then
  echo "check_zelmor_memory: the out-of-memory call failed" >&2
  cat "$out" >&2
  exit 1
fi
memcheck_clean
exit 0
