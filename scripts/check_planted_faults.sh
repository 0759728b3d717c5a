#!/usr/bin/env bash
# Plants, one at a time, seven faults that once passed every test, rebuilds,
# runs the test written to catch each, and restores the file:
#   bash scripts/check_planted_faults.sh [BUILD_DIR]     (default build/release)
# Prints one line per fault; exits non-zero when a planted fault passes its
# test or cannot be planted (the code it edits has moved). Leaves the tree
# and the build as they were.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
neutral=$(mktemp -d)
backup=$(mktemp)
trap 'rm -rf "$neutral" "$backup"' EXIT
missed=0

plant() { # what file sed-expression test (a test binary, or an Octave test)
  local what=$1 file=$2 expr=$3 test=$4 result
  cp "$file" "$backup"
  sed -i "$expr" "$file"
  if cmp -s "$file" "$backup"; then
    echo "NOT PLANTED  $what ($file)"
    missed=$((missed + 1))
    return
  fi
  local targets=$test
  [[ $test == test_*.m ]] && targets="kavrel_octave zelmor_octave"
  if ! cmake --build "$build" -j2 --target $targets >/dev/null 2>&1; then
    result=unbuilt
  elif [[ $test == test_*.m ]]; then
    (cd "$neutral" && octave-cli --no-gui --norc --no-history --quiet \
       --eval "addpath('$PWD/$build/octave'); addpath('$PWD/tests/octave'); ${test%.m}") \
      >/dev/null 2>&1 && result=passed || result=failed
  else
    "$build/$test" >/dev/null 2>&1 && result=passed || result=failed
  fi
  cp "$backup" "$file"
  if [ "$result" = unbuilt ]; then
    echo "NOT BUILT    $what ($file)"
    missed=$((missed + 1))
  elif [ "$result" = failed ]; then
    echo "caught       $what: $test fails"
  else
    echo "NOT CAUGHT   $what: $test passes"
    missed=$((missed + 1))
  fi
}

plant "tie-break key compared the other way round" engine/multistart.cpp \
  's/if (e < keyLength \&\& a\[e\] > b\[e\])/if (e < keyLength \&\& a[e] < b[e])/' test_multistart
plant "distinct-direction test ignoring the sign-flipped copy" engine/multistart.cpp \
  's/if (!(std::min(plus, minus) <= kSameDirection)) return false;/if (!(plus <= kSameDirection)) return false;/' \
  test_multistart
plant "default of Refine 1 instead of 3" kavrel/kavrel_mex.cpp \
  's/{"Refine", kOptionCount, 1.0, 1000.0, 3.0}/{"Refine", kOptionCount, 1.0, 1000.0, 1.0}/' \
  test_kavrel_multistart.m
plant "address-space cap compared the other way round" gateway/memory_budget.h \
  's/if (bytes == 0 || cap < bytes) bytes = cap;/if (bytes == 0 || cap > bytes) bytes = cap;/' \
  test_memory_budget
plant "singular-row scan skipping the last link" zelmor/fit_steps.cpp \
  '/^int SingularRows/,/^}/ s/for (int k = 0; k < q; ++k) {/for (int k = 0; k < q - 1; ++k) {/' \
  test_zelmor_trim
plant "replicates seeded from the trimmed RSS0" zelmor/bootstrap.cpp \
  's/    in.rss0 = rss0;/    in.rss0 = rss0Kept;/' test_zelmor_trim
plant "few-observation window rows left unsorted" engine/window.cpp \
  's/        std::sort(rows, rows + w);/        \/\/ left unsorted/' test_window
cmake --build "$build" -j2 >/dev/null 2>&1
exit $((missed > 0))
