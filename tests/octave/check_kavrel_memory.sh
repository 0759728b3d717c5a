#!/usr/bin/env bash
# Memory check of the kavrel plug-in: valgrind memcheck on octave-cli running
# the valid calls of test_kavrel_calls and the invalid ones of
# test_kavrel_errors (every input check and the size guard; not the call whose
# allocation fails, since valgrind aborts where new would throw). Octave's
# own allocations are not judged: the check fails on any error or leak record
# with a frame in the plug-in, or when the Octave run itself fails.
# Argument: the folder holding kavrel.mex and its help stub.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mexdir="$(cd "$1" && pwd)"
plugin="$mexdir/kavrel.mex"

if ! command -v valgrind >/dev/null 2>&1; then
  echo "check_kavrel_memory: valgrind is not installed" >&2
  exit 1
fi
if [ ! -f "$plugin" ]; then
  echo "check_kavrel_memory: $plugin not found" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log="$work/memcheck.log"
out="$work/octave.out"

KAVREL_MEMCHECK=1 valgrind --tool=memcheck --leak-check=full \
  --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
  --num-callers=60 --keep-debuginfo=yes --log-file="$log" \
  octave-cli --no-gui --norc --no-history --quiet \
  --eval "addpath('$mexdir'); addpath('$here'); test_kavrel_calls; test_kavrel_errors; disp('kavrel memory check: calls done')" \
  >"$out" 2>&1
status=$?

if [ $status -ne 0 ] || ! grep -q 'kavrel memory check: calls done' "$out"; then
  echo "check_kavrel_memory: the Octave run failed (status $status)" >&2
  cat "$out" >&2
  exit 1
fi

# Records are separated by "==pid== " lines; keep those with a frame of the
# plug-in: its file (no debug information) or its entry and driver functions
# and source files (with debug information).
ours="kavrel[.]mex|mexFunction|plvcsim|varianceBias|EstBias|[(](kavrel_mex|plvcsim|variance_bias)[.]cpp:"
records=$(awk -v ours="$ours" '
  /^==[0-9]+== *$/ { if (rec ~ ours) { print rec; n++ } rec = ""; next }
  { rec = rec $0 "\n" }
  END { if (rec ~ ours) { print rec; n++ } exit (n > 0) }' "$log")
found=$?
if [ $found -ne 0 ]; then
  echo "check_kavrel_memory: valgrind reports errors in the plug-in:" >&2
  echo "$records" >&2
  exit 1
fi
echo "check_kavrel_memory: clean ($(grep -c . "$log") log lines, none in the plug-in)"
exit 0
