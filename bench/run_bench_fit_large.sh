#!/usr/bin/env bash
# kavrel_fit at large n, each call in an Octave process of its own, with the
# load average before each run:
#   bash bench/run_bench_fit_large.sh MEXDIR "100000 1000000" "plugin bootstrap" [threads] [fitsAtOnce]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
mexdir="$(cd "$1" && pwd)"
sizes="${2:-100000 1000000}"
bands="${3:-plugin}"
threads="${4:-0}"
fits="${5:-0}"
for n in $sizes; do
  for b in $bands; do
    echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
    (cd /tmp && octave-cli --no-gui --norc --no-history --quiet \
       --eval "addpath('$mexdir'); addpath('$root/matlab'); addpath('$here'); bench_fit_large($n, '$b', $threads, $fits)")
  done
done
