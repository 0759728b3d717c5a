#!/usr/bin/env bash
# Ctrl-C during kavrel_fit's bootstrap bands: an octave-cli process running a
# long band run gets SIGINT once its first progress line is out. It must stop
# within a few seconds with kavrel_fit's stop message (from inside a plug-in
# call or between calls), never reach the end, and exit with an error.
# Argument: the folder holding kavrel.mex and zelmor.mex.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mexdir="$(cd "$1" && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/long_test.m" <<OCT
addpath('$mexdir'); addpath('$here');
[restoreDir, y, X, Z, W, truth] = wrap_setup(300, 5);
fit = kavrel_fit(y, X, Z, W, 'Start', truth.theta, 'Knots', 2, 'BandReplicates', 1000000);
disp('bootstrap finished');
OCT
(cd "$work" && exec octave-cli --no-gui --norc --no-history --quiet long_test.m) >"$work/out" 2>&1 &
pid=$!
fail() { echo "check_kavrel_fit_interrupt: $1"; cat "$work/out"; kill -KILL "$pid" 2>/dev/null; exit 1; }
for _ in $(seq 1 300); do
  grep -q "of 1000000 band replicates" "$work/out" && break
  kill -0 "$pid" 2>/dev/null || fail "the run ended before its first progress line"
  sleep 0.1
done
grep -q "of 1000000 band replicates" "$work/out" || fail "no progress line within 30 s"
kill -INT "$pid"
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "still running 10 s after Ctrl-C"
wait "$pid"
status=$?
[ "$status" -ne 0 ] || fail "exit status 0 after Ctrl-C"
grep -q "bootstrap finished" "$work/out" && fail "the bootstrap ran to its end"
grep -q "stopped" "$work/out" || fail "no stop message"
grep "stopped" "$work/out"
echo "check_kavrel_fit_interrupt: stopped cleanly ($(grep -c 'of 1000000' "$work/out") progress lines)"
