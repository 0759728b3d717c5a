#!/usr/bin/env bash
# Runs the Octave tests of the plug-ins: every tests/octave/test_*.m in its own
# octave-cli process, then every tests/octave/check_*.sh (memory-checker runs).
# Argument: the folder holding kavrel.mex, zelmor.mex and their help stubs.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mexdir="$(cd "$1" && pwd)"
workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT
passed=0
failed=0
failures=()
for t in "$here"/test_*.m; do
  [ -e "$t" ] || continue
  name=$(basename "$t" .m)
  log=$(mktemp)
  # Run from a neutral folder: the help stubs in the repository root would
  # otherwise shadow the plug-ins.
  if (cd "$workdir" && octave-cli --no-gui --norc --no-history --quiet \
       --eval "addpath('$mexdir'); addpath('$here'); $name") >"$log" 2>&1; then
    passed=$((passed + 1)); echo "PASS $name"
  else
    failed=$((failed + 1)); failures+=("$name"); echo "FAIL $name"; cat "$log"
  fi
  rm -f "$log"
done
for c in "$here"/check_*.sh; do
  [ -e "$c" ] || continue
  name=$(basename "$c" .sh)
  if bash "$c" "$mexdir"; then
    passed=$((passed + 1)); echo "PASS $name"
  else
    failed=$((failed + 1)); failures+=("$name"); echo "FAIL $name"
  fi
done
echo "octave: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
