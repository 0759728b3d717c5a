#!/usr/bin/env bash
# Runs the worked example: installs what is missing (scripts/setup.sh), builds
# the Octave plug-ins kavrel.mex and zelmor.mex into build/release/octave, then
# runs examples/estimate_and_test.m in octave-cli (estimation on simulated data,
# two bootstrap tests, plots in examples/out/). Runs examples/wrapper_example.m
# afterwards when it exists.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs" --target kavrel_octave zelmor_octave

mexdir="$root/build/release/octave"
for plugin in kavrel zelmor; do
  if [ ! -f "$mexdir/$plugin.mex" ]; then
    echo "run_example: $mexdir/$plugin.mex was not built" >&2
    exit 1
  fi
done

# Octave starts in examples/, so that no stray .m file in the current folder
# can shadow the plug-ins.
run_octave() {
  (cd "$root/examples" && octave-cli --no-gui --norc --no-history --quiet \
    --eval "warning('off', 'Octave:gnuplot-graphics'); addpath('$mexdir'); addpath('$root/examples'); $1")
}

run_octave "estimate_and_test;"
if [ -f examples/wrapper_example.m ]; then
  echo
  echo "=== examples/wrapper_example.m ==="
  run_octave "wrapper_example;"
fi
echo
echo "Plots: $root/examples/out/"
