#!/usr/bin/env bash
# The memory budget on a table of sizes up to the limit, with and without an
# address-space limit: kavrel (bare fit: K = 3, rule-of-thumb bandwidths, 50
# grid points, p = 2, d = 1, q = 2) at n from 1e5 to 4e6 and zelmor's
# bootstrap (2 x cores replicates) at n = 2000 and 8000, each in one
# octave-cli process, first without a limit, then under ulimit -v LIMIT_KB
# (default 4 GB). Every call the budget admits must complete; the first that
# does not fit is refused before anything is allocated and ends its plug-in's
# rows. THREADS (default 4) is the Threads option of every call.
# Usage: bash bench/run_budget_table.sh [build/release/octave] [LIMIT_KB] [THREADS]
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mexdir="$(cd "${1:-$root/build/release/octave}" && pwd)"
limit="${2:-4000000}"
threads="${3:-4}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
script="addpath('$mexdir'); addpath('$root/tests/octave');
budget_sizes([1e5 3e5 1e6 2e6 4e6], {'kavrel'}, $threads);
budget_sizes([2000 8000], {'zelmor'}, $threads);"
echo "== no address-space limit ($(grep MemTotal /proc/meminfo | tr -s ' '))"
(cd "$work" && octave-cli --no-gui --norc --no-history --quiet --eval "$script") 2>&1 |
  grep -E "n = |error"
echo "== ulimit -v $limit"
(ulimit -v "$limit" && cd "$work" && octave-cli --no-gui --norc --no-history --quiet \
  --eval "$script") 2>&1 | grep -E "n = |error"
