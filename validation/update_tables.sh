#!/usr/bin/env bash
# Reruns validation studies (mc_se and mc_test, or those named in STUDIES)
# and writes their tables into validation/README.md, between the marker lines
#   <!-- begin mc_se tables --> ... <!-- end mc_se tables -->
#   <!-- begin mc_test tables --> ... <!-- end mc_test tables -->
#   <!-- begin mc_power tables --> ... <!-- end mc_power tables -->
#   <!-- begin mc_kernel_sums tables --> ... <!-- end mc_kernel_sums tables -->
# Usage: [STUDIES="mc_power"] bash validation/update_tables.sh MEXDIR [WORKERS]
# (MEXDIR holds kavrel.mex and zelmor.mex, e.g. build/release/octave.)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mexdir="${1:?usage: update_tables.sh MEXDIR [WORKERS]}"
workers="${2:-$(nproc)}"
readme="$here/README.md"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for study in ${STUDIES:-mc_se mc_test}; do
  grep -q "<!-- begin $study tables -->" "$readme" || { echo "no $study markers in $readme" >&2; exit 1; }
  # The study's output from the first table title on, without blank edges.
  bash "$here/run_parallel.sh" "$study" "$mexdir" "$workers" \
    | sed -n '/^|\|^[A-Za-z]/,$p' > "$tmp/$study.md"
  awk -v table="$tmp/$study.md" -v begin="<!-- begin $study tables -->" -v end="<!-- end $study tables -->" '
    $0 == begin { print; while ((getline line < table) > 0) print line; skip = 1; next }
    $0 == end { skip = 0 }
    !skip { print }' "$readme" > "$tmp/README.md"
  cp "$tmp/README.md" "$readme"
  echo "wrote the $study tables into $readme"
done
