#!/usr/bin/env bash
# Long fuzz run of both plug-ins and both wrappers (tests/fuzz/fuzz_calls.m).
#   bash tests/fuzz/run_fuzz.sh MEXDIR CALLS JOBS [TARGET ...]
# runs CALLS mutated calls per target (default targets: kavrel zelmor
# kavrel_fit zelmor_test), split over JOBS octave-cli processes per target,
# each under an address-space cap (FUZZ_MEMORY_KB, default 4000000). A
# watchdog sends SIGINT to a call still running after FUZZ_SLOW seconds
# (default 5; the call must then end with <plugin>:interrupted) and counts a
# hang when it runs FUZZ_HANG seconds more (default 20). A process that dies
# inside a call is a crash; the job goes on with the next call. Prints the
# figures and exits non-zero on any crash, hang, error without identifier,
# changed input or failed property of a returned call (fuzz_calls.m); the
# anomalies are listed in FUZZ_OUT (default a temporary folder, kept).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mexdir="$(cd "$1" && pwd)"
calls=$2
jobs=$3
shift 3
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(kavrel zelmor kavrel_fit zelmor_test)
cap=${FUZZ_MEMORY_KB:-4000000}
slow=${FUZZ_SLOW:-5}
hang=${FUZZ_HANG:-20}
out=${FUZZ_OUT:-$(mktemp -d)}
mkdir -p "$out"
wrappers="$here/../../matlab"
neutral=$(mktemp -d)

# One process after another for calls first..last of stream `seed`.
run_job() {
  local target=$1 seed=$2 first=$3 last=$4
  local tag="$target.$seed" next=$first
  while [ "$next" -le "$last" ]; do
    local prog="$out/progress.$tag.$next"
    : >"$prog"
    ( ulimit -v "$cap"; cd "$neutral" && exec octave-cli --no-gui --norc --no-history --quiet \
        --eval "addpath('$mexdir'); addpath('$wrappers'); addpath('$here'); fuzz_calls('$target', $seed, $next, $last, '$prog', '$out/anomalies.$tag')" \
    ) >>"$out/log.$tag" 2>&1 &
    local pid=$! seen="" since=$SECONDS signalled=0 killed=0
    while kill -0 "$pid" 2>/dev/null; do
      sleep 0.5
      local now
      now=$(tail -n 1 "$prog" 2>/dev/null)
      if [ "$now" != "$seen" ]; then
        seen=$now; since=$SECONDS; signalled=0; continue
      fi
      local stuck=$((SECONDS - since))
      if [ "$signalled" -eq 0 ] && [ "$stuck" -ge "$slow" ]; then
        echo "$tag ${now#B }" >>"$out/slow"
        kill -INT "$pid" 2>/dev/null; signalled=1
      elif [ "$stuck" -ge $((slow + hang)) ]; then
        echo "$tag ${now#B }" >>"$out/hangs"
        kill -KILL "$pid" 2>/dev/null; killed=1
        break
      fi
    done
    wait "$pid"
    local status=$?
    grep '^S ' "$prog" | tail -n 1 >>"$out/summary"
    grep -c '^B ' "$prog" >>"$out/callcount"
    if grep -q '^DONE' "$prog"; then rm -f "$prog"; break; fi
    local current
    current=$(grep '^B ' "$prog" | tail -n 1)
    current=${current#B }
    [ -n "$current" ] || current=$next
    if [ "$killed" -eq 0 ]; then
      if [ "$signalled" -eq 1 ]; then
        echo "$tag $current (Ctrl-C outside the plug-in, status $status)" >>"$out/interrupted"
      elif [ "$status" -ge 128 ] || grep -q 'panic' "$out/log.$tag"; then
        echo "$tag $current status $status" >>"$out/crashes"
      else
        # The driver itself stopped with an error: counted apart, not a crash of ours.
        echo "$tag $current status $status" >>"$out/driver_errors"
      fi
    fi
    rm -f "$prog"
    next=$((current + 1))
  done
}

started=$SECONDS
t=0
for target in "${targets[@]}"; do
  t=$((t + 1))
  per=$(( (calls + jobs - 1) / jobs ))
  for j in $(seq 1 "$jobs"); do
    first=$(( (j - 1) * per + 1 ))
    last=$(( j * per < calls ? j * per : calls ))
    [ "$first" -le "$last" ] || continue
    run_job "$target" $((t * 1000 + j)) "$first" "$last" &
  done
done
wait

count() { [ -f "$1" ] && wc -l <"$1" || echo 0; }
total=$(awk '{s += $1} END {print s + 0}' "$out/callcount" 2>/dev/null)
read -r returned identified unidentified changed properties < <(awk '{a += $2; b += $3; c += $4; d += $5; e += $6} END {print a + 0, b + 0, c + 0, d + 0, e + 0}' "$out/summary" 2>/dev/null)
crashes=$(count "$out/crashes"); hangs=$(count "$out/hangs"); slowcalls=$(count "$out/slow")
driver=$(count "$out/driver_errors")
outside=$(count "$out/interrupted")
echo "fuzz: ${targets[*]}: $total calls in $((SECONDS - started)) s on $jobs jobs per target"
echo "fuzz: returned $returned, identified errors $identified, errors without identifier $unidentified, changed inputs $changed"
echo "fuzz: crashes $crashes, hangs $hangs, slow calls stopped by Ctrl-C $slowcalls ($outside outside the plug-ins), driver errors $driver"
# Property failures by property; those named in FUZZ_KNOWN (faults known
# and owned elsewhere) are reported but do not fail the run.
known=" ${FUZZ_KNOWN:-} "
unknown=0
while read -r n name; do
  [ -n "${name:-}" ] || continue
  case "$known" in
    *" $name "*) echo "fuzz:   property $name: $n (known, tolerated)" ;;
    *) echo "fuzz:   property $name: $n"; unknown=$((unknown + n)) ;;
  esac
done < <(cat "$out"/anomalies.* 2>/dev/null | grep -o ': property [A-Za-z0-9]*' | sed 's/: property //' | sort | uniq -c)
echo "fuzz: property failures $properties ($unknown not tolerated)"
echo "fuzz: details in $out"
cat "$out"/anomalies.* "$out/crashes" "$out/hangs" 2>/dev/null | head -n 40
rm -rf "$neutral"
[ "$crashes" -eq 0 ] && [ "$hangs" -eq 0 ] && [ "$unidentified" -eq 0 ] && [ "$changed" -eq 0 ] \
  && [ "$driver" -eq 0 ] && [ "$unknown" -eq 0 ]
