#!/usr/bin/env bash
# Runs every test: the C++ tests in an optimised build and in an
# AddressSanitizer + UndefinedBehaviorSanitizer build, then the Octave tests of
# the two plug-ins. Builds incrementally under build/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh valgrind

jobs=$(nproc 2>/dev/null || echo 2)

# No function of our own declared in a header takes more than 8 parameters.
bash scripts/count_signatures.sh

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

cmake -S . -B build/asan -DSANITIZE=ON -DBUILD_OCTAVE_PLUGINS=OFF >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

if [ -f tests/octave/run_all.sh ]; then
  bash tests/octave/run_all.sh build/release/octave
fi
