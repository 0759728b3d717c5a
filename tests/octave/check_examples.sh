#!/usr/bin/env bash
# Runs the documented in-session recipes as written, from the repository
# root (where the help stubs kavrel.m and zelmor.m would shadow the
# plug-ins): the recipe of examples/README.md and the command in the header
# of examples/wrapper_example.m, with the plug-ins of argument 1. Their
# plots go to a temporary copy of examples/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
mexdir="$(cd "$1" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# A copy of the repository's user-facing files, so nothing is written into it.
cp -r "$root/examples" "$root/matlab" "$root/kavrel.m" "$root/zelmor.m" "$tmp/"
rm -rf "$tmp/examples/out"
mkdir -p "$tmp/build/release"
ln -s "$mexdir" "$tmp/build/release/octave"
cd "$tmp"
grep -q "cd examples" examples/README.md
grep -q "addpath(fullfile(pwd, '..', 'build', 'release', 'octave'));" examples/README.md
octave-cli --no-gui --norc --no-history --quiet --eval "
  warning('off', 'Octave:gnuplot-graphics');
  cd examples
  addpath(fullfile(pwd, '..', 'build', 'release', 'octave'));
  results = estimate_and_test();
  assert(results.K >= 2 && exist(fullfile('out', 'link_2.png'), 'file') == 2);
" >"$tmp/recipe.log" 2>&1 || { cat "$tmp/recipe.log"; exit 1; }
# The commands indented below "Run from the repository root ..." in its help.
header=$(sed -n '/^%   Run from the repository root/,/^$/{s/^%     //p}' examples/wrapper_example.m | tr '\n' ' ')
[ -n "$header" ] || { echo "no command in the header of wrapper_example.m"; exit 1; }
octave-cli --no-gui --norc --no-history --quiet --eval "warning('off', 'Octave:gnuplot-graphics'); $header" \
  >"$tmp/wrapper.log" 2>&1 || { cat "$tmp/wrapper.log"; exit 1; }
for f in wrapper_links.png wrapper_links.pdf wrapper_default.png; do
  [ -s "examples/out/$f" ] || { echo "wrapper_example wrote no $f"; cat "$tmp/wrapper.log"; exit 1; }
done
grep -q "p-value = (1 + #{T\*_b >= T})/(B + 1)" "$tmp/wrapper.log"
echo "recipes run as written: estimate_and_test, wrapper_example"
