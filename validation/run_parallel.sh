#!/usr/bin/env bash
# Runs a validation study in parallel Octave processes and prints its table.
#   bash validation/run_parallel.sh mc_se   MEXDIR [WORKERS]
#   bash validation/run_parallel.sh mc_test MEXDIR [WORKERS]
# MEXDIR holds kavrel.mex and zelmor.mex (e.g. build/release/octave);
# WORKERS defaults to the number of cores. Partial results go to a
# temporary folder that is removed at the end, or to STUDY_OUT when set
# (kept, and parts already there are not run again). STUDY_ARGS is appended
# to every worker's call, e.g. STUDY_ARGS=", 400, 25:36, [1 5 9:14]" for
# mc_power's M, cells and methods.
set -euo pipefail
study="$1"
here="$(cd "$(dirname "$0")" && pwd)"
mexdir="$(cd "$2" && pwd)"
workers="${3:-$(nproc)}"
extra="${STUDY_ARGS:-}"
if [ -n "${STUDY_OUT:-}" ]; then
  mkdir -p "$STUDY_OUT"
  out="$(cd "$STUDY_OUT" && pwd)"
else
  out="$(mktemp -d)"
  trap 'rm -rf "$out"' EXIT
fi
pids=()
for part in $(seq 1 "$workers"); do
  (cd "$out" && octave-cli --no-gui --norc --no-history --quiet \
     --eval "addpath('$mexdir'); addpath('$here'); $study($part, $workers, '$out'$extra)" \
     >"$out/log_$part.txt" 2>&1) &
  pids+=("$!")
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
if [ "$status" -ne 0 ]; then
  cat "$out"/log_*.txt >&2
  exit 1
fi
(cd "$out" && octave-cli --no-gui --norc --no-history --quiet \
   --eval "addpath('$here'); ${study}_table('$out')")
