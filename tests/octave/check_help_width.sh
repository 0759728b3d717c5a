#!/usr/bin/env bash
# Help texts fit an 80-column terminal: every line of the leading comment
# block of every .m file in the repository is at most 80 characters.
# Argument (the plug-ins' folder) is accepted and not used.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
long=$(git ls-files '*.m' 2>/dev/null || find . -name '*.m' -not -path './build*')
found=0
for f in $long; do
  out=$(awk -v f="$f" 'NR == 1 && /^function/ { next }
                       /^[ \t]*%/ { if (length($0) > 80) printf "%s:%d: %d characters\n", f, NR, length($0); next }
                       { exit }' "$f")
  if [ -n "$out" ]; then echo "$out"; found=1; fi
done
if [ "$found" -ne 0 ]; then
  echo "check_help_width: help lines longer than 80 characters (above)"
  exit 1
fi
echo "check_help_width: every help line within 80 characters"
