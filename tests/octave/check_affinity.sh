#!/usr/bin/env bash
# The thread count follows the CPUs the process may run on: test_wrap_threads
# under taskset on the first three CPUs this process may use (two on a
# two-CPU machine), with OMP_NUM_THREADS=1, which the plug-ins must not read.
# kavrel_fit must run that many threads by default and two with 'Threads', 2.
# Argument: the folder holding kavrel.mex and zelmor.mex.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mexdir="$(cd "$1" && pwd)"
if ! command -v taskset >/dev/null 2>&1; then
  echo "check_affinity: no taskset here; skipped"
  exit 0
fi
# The CPUs this process may use, one per line, from its affinity list (e.g. 0-3,8).
allowed=$(grep '^Cpus_allowed_list' /proc/self/status | cut -f2 | tr ',' '\n' |
          while IFS=- read -r a b; do seq "$a" "${b:-$a}"; done)
cpus=$(echo "$allowed" | head -n 3 | paste -sd, -)
count=$(echo "$allowed" | head -n 3 | wc -l)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if (cd "$work" && OMP_NUM_THREADS=1 taskset -c "$cpus" octave-cli --no-gui --norc --no-history \
      --quiet --eval "addpath('$mexdir'); addpath('$here'); test_wrap_threads($count)") \
      >"$work/out" 2>&1; then
  echo "check_affinity: CPUs $cpus: $(grep test_wrap_threads "$work/out")"
else
  echo "check_affinity: under taskset -c $cpus:"
  cat "$work/out"
  exit 1
fi
