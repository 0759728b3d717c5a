#!/usr/bin/env bash
# Wall time of kavrel_fit with its defaults at n = 2000 (p = 3, q = 2): the
# current user layer (the plug-in's multistart search on every thread) and
# the user layer of commit c9d2b0e (six starts screened one plug-in call at a
# time), both with the plug-in in MEXDIR.
#   bash bench/run_bench_kavrel_fit.sh MEXDIR [n] [repeats]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
mexdir="$(cd "$1" && pwd)"
n="${2:-2000}"
repeats="${3:-5}"
old="$(mktemp -d)"
trap 'rm -rf "$old"' EXIT
git -C "$root" archive c9d2b0e matlab | tar -x -C "$old"
for layer in "$root/matlab" "$old/matlab"; do
  (cd "$old" && octave-cli --no-gui --norc --no-history --quiet \
     --eval "addpath('$mexdir'); addpath('$layer'); addpath('$here'); bench_kavrel_fit($n, $repeats)")
done
