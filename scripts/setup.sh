#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, when missing.
# As root it runs apt-get update once and installs; otherwise it prints the
# exact install line and stops.
set -euo pipefail

needed_packages() {
  local missing=()
  command -v cmake >/dev/null 2>&1 || missing+=(cmake)
  command -v g++ >/dev/null 2>&1 || missing+=(g++)
  command -v make >/dev/null 2>&1 || missing+=(make)
  [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
  command -v octave-cli >/dev/null 2>&1 || missing+=(octave)
  command -v mkoctfile >/dev/null 2>&1 || missing+=(liboctave-dev)
  # Octave draws and prints plots headless through gnuplot.
  command -v gnuplot >/dev/null 2>&1 || missing+=(gnuplot-nox)
  # ... and renders text with its default font.
  [ -f /usr/share/fonts/opentype/freefont/FreeSans.otf ] || missing+=(fonts-freefont-otf)
  # ... and hands some output formats to Ghostscript.
  command -v gs >/dev/null 2>&1 || missing+=(ghostscript)
  # The plot tests also run in Octave's qt toolkit under a virtual X server.
  command -v xvfb-run >/dev/null 2>&1 || missing+=(xvfb)
  command -v xauth >/dev/null 2>&1 || missing+=(xauth)
  # zelmor_test's 'Parallel' spreads the bootstrap over Octave worker processes.
  ls -d /usr/share/octave/packages/parallel-* >/dev/null 2>&1 || missing+=(octave-parallel)
  for extra in "$@"; do
    case "$extra" in
      valgrind) command -v valgrind >/dev/null 2>&1 || missing+=(valgrind) ;;
      *) dpkg -s "$extra" >/dev/null 2>&1 || missing+=("$extra") ;;
    esac
  done
  echo "${missing[@]:-}"
}

missing=$(needed_packages "$@")
if [ -n "$missing" ]; then
  line="apt-get update && apt-get install -y --no-install-recommends $missing"
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them as root with:" >&2
    echo "  $line" >&2
    exit 1
  fi
  echo "Installing: $missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  # shellcheck disable=SC2086
  apt-get install -y --no-install-recommends $missing
fi
