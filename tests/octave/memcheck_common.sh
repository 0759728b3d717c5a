# Shared part of check_kavrel_memory.sh and check_zelmor_memory.sh, sourced
# after they set `check` (their name), `here` and `mexdir`. Each check keeps
# its own list of calls and its own frame patterns.

# Fails unless valgrind and the plug-in file $1 are there; sets up $work
# (removed on exit), $log (valgrind's) and $out (Octave's).
memcheck_prepare() {
  if ! command -v valgrind >/dev/null 2>&1; then
    echo "$check: valgrind is not installed" >&2
    exit 1
  fi
  if [ ! -f "$1" ]; then
    echo "$check: $1 not found" >&2
    exit 1
  fi
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  log="$work/memcheck.log"
  out="$work/octave.out"
}

# valgrind memcheck on octave-cli running the Octave code $1 with the
# plug-ins and tests/octave on the path; $1 must end by displaying $2, and
# the check fails when it does not or when Octave fails. --keep-debuginfo
# keeps the plug-in's names in leak records, which are formed after Octave
# has unloaded it.
memcheck_run() {
  local status
  valgrind --tool=memcheck --leak-check=full --keep-debuginfo=yes \
    --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
    --num-callers=60 --log-file="$log" \
    octave-cli --no-gui --norc --no-history --quiet \
    --eval "addpath('$mexdir'); addpath('$here'); $1; disp('$2')" \
    >"$out" 2>&1
  status=$?
  if [ $status -ne 0 ] || ! grep -q "$2" "$out"; then
    echo "$check: the Octave run under valgrind failed (status $status)" >&2
    cat "$out" >&2
    exit 1
  fi
}

# Records are separated by "==pid== " lines; fails on any record with a
# frame matching the pattern $1 (the plug-in's file, entry and drivers).
memcheck_filter() {
  local records found
  records=$(awk -v ours="$1" '
    /^==[0-9]+== *$/ { if (rec ~ ours) { print rec; n++ } rec = ""; next }
    { rec = rec $0 "\n" }
    END { if (rec ~ ours) { print rec; n++ } exit (n > 0) }' "$log")
  found=$?
  if [ $found -ne 0 ]; then
    echo "$check: valgrind reports errors in the plug-in:" >&2
    echo "$records" >&2
    exit 1
  fi
}

memcheck_clean() {
  echo "$check: clean ($(grep -c . "$log") log lines, none in the plug-in)"
}
