#!/usr/bin/env bash
# Calls the memory budget admits complete under an address-space limit
# (ulimit -v): octave-cli runs with about 350 MB of address space beyond what
# it maps at its start; kavrel at growing n until the budget refuses a call
# before allocating, zelmor's bootstrap at n = 1000 and 2000. Every admitted call
# must return (budget_sizes.m), the threads lowered to what fits, and the
# largest kavrel must be refused by the check, not by a failed allocation.
# Argument: the folder holding kavrel.mex and zelmor.mex.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mexdir="$(cd "$1" && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() { (cd "$work" && octave-cli --no-gui --norc --no-history --quiet --eval "$1") 2>&1; }
# What octave-cli maps once it has loaded both plug-ins, in kB.
mapped=$(run "addpath('$mexdir'); kavrel(); " >/dev/null 2>&1;
         run "addpath('$mexdir'); try, kavrel(); catch, end; try, zelmor(); catch, end; v = sscanf(fileread('/proc/self/statm'), '%d'); printf('%d\n', v(1) * 4);" |
         grep -E '^[0-9]+$' | tail -n 1)
if [ -z "$mapped" ]; then
  echo "check_ulimit: could not read octave-cli's mapped size"
  exit 1
fi
limit=$((mapped + 350 * 1024))
script="addpath('$mexdir'); addpath('$here');
k = budget_sizes([2e4 5e4 1e5 2e5 4e5], {'kavrel'});
assert(any(k(:, 3) == 1) && k(end, 3) == 0, 'kavrel: no call admitted, or none refused');
z = budget_sizes([1000 2000], {'zelmor'});
assert(all(z(:, 3) == 1), 'zelmor: a call was refused');
printf('check_ulimit: %d admitted calls completed\n', sum(k(:, 3)) + sum(z(:, 3)));"
if (ulimit -v "$limit" && cd "$work" && octave-cli --no-gui --norc --no-history --quiet \
      --eval "$script") >"$work/out" 2>&1; then
  echo "check_ulimit: ulimit -v $limit (octave-cli maps $mapped kB at its start):"
  grep -E "n = |admitted" "$work/out"
else
  echo "check_ulimit: under ulimit -v $limit:"
  cat "$work/out"
  exit 1
fi
