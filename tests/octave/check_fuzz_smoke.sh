#!/usr/bin/env bash
# Short fuzz run (tests/fuzz/run_fuzz.sh): 3000 mutated calls to each plug-in
# and 400 to each wrapper, two processes per target under a 4 GB address-space
# cap. Fails on any crash, hang, error without identifier, changed input or
# failed property of a returned call, except the properties named in
# FUZZ_KNOWN (none by default; set it to tolerate a known fault while it is
# mended); each run still counts them.
# The long run: bash tests/fuzz/run_fuzz.sh MEXDIR 1000000 JOBS.
# Argument: the folder holding kavrel.mex and zelmor.mex.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mexdir="$(cd "$1" && pwd)"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export FUZZ_KNOWN=${FUZZ_KNOWN-""}
FUZZ_OUT="$out/entries" bash "$here/../fuzz/run_fuzz.sh" "$mexdir" 3000 2 kavrel zelmor || exit 1
FUZZ_OUT="$out/wrappers" bash "$here/../fuzz/run_fuzz.sh" "$mexdir" 400 2 kavrel_fit zelmor_test \
  || exit 1
