#!/usr/bin/env bash
# Column-order and sign invariance of kavrel_fit on the Boston housing data.
#   bash validation/run_starts_real.sh MEXDIR
# Installs Debian's r-cran-mass (which ships the data) when missing, writes
# the data as CSV with Rscript and runs validation/starts_real.m.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mexdir="$(cd "$1" && pwd)"
bash "$here/../scripts/setup.sh" r-cran-mass
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
Rscript -e "write.csv(MASS::Boston, '$out/boston.csv', row.names = FALSE)"
(cd "$out" && octave-cli --no-gui --norc --no-history --quiet \
   --eval "addpath('$mexdir'); addpath('$here'); starts_real('$out/boston.csv')")
