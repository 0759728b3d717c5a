#!/usr/bin/env bash
# Allocation-failure sweep of both plug-ins (tests/alloc/alloc_sweep.m): every
# allocation of representative calls with every output count fails once or
# from then on, and the next call must give the same bits. Builds the
# failure library (tests/alloc/alloc_fault.c, preloaded into octave-cli) and
# the calling entry (tests/alloc/alloc_fault_call.cpp) in a temporary folder.
#   bash tests/octave/check_alloc_sweep.sh MEXDIR [STRIDE [OUTFILE]]
# STRIDE (default ALLOC_SWEEP_STRIDE, else 17) samples every STRIDE-th
# allocation; 1 is the full sweep. Linux only (glibc's allocator entry points).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mexdir="$(cd "$1" && pwd)"
stride=${2:-${ALLOC_SWEEP_STRIDE:-17}}
outfile=${3:-}
alloc="$here/../alloc"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! gcc -O2 -shared -fPIC -o "$work/alloc_fault.so" "$alloc/alloc_fault.c" ||
   ! (cd "$work" && mkoctfile --mex -o alloc_fault_call.mex "$alloc/alloc_fault_call.cpp" -ldl) >/dev/null; then
  echo "check_alloc_sweep: cannot build the failure library" >&2
  exit 1
fi
neutral="$work/run"
mkdir -p "$neutral"
(cd "$neutral" && LD_PRELOAD="$work/alloc_fault.so" octave-cli --no-gui --norc --no-history --quiet \
   --eval "addpath('$mexdir'); addpath('$work'); addpath('$alloc'); addpath('$here'); alloc_sweep('$mexdir', $stride, '$outfile'); disp('alloc sweep: done')") \
  >"$work/out" 2>&1
status=$?
cat "$work/out"
if [ $status -ne 0 ] || ! grep -q 'alloc sweep: done' "$work/out"; then
  echo "check_alloc_sweep: failed (status $status)" >&2
  exit 1
fi
exit 0
