#!/usr/bin/env bash
# Ctrl-C inside the plug-ins: one octave-cli session runs a long kavrel call
# (knot selection and a search over 60 bandwidths on 40000 observations on one
# thread, about 8 s uninterrupted; on every core it ends in about a second, as
# early as the signal), a long zelmor bootstrap (10^6 replicates) and a
# kavrel call with bootstrap bands (1000 replicates on one thread, each refit
# about 2 s), and gets SIGINT a second into the first two and five seconds
# into the third (inside a replicate's refit), then a kavrel call on a
# 2 x 10^6-point grid and one with 10^6 new rows, each signalled four
# seconds in (the spline fit takes about one), inside the kernel estimates,
# which must stop within a second. Each call must end
# with <plugin>:interrupted, well before it would have finished; the same
# session then repeats a small call of each plug-in, which must give the bits
# it gave before the interrupts, and runs on with no stray interrupt.
# Argument: the folder holding kavrel.mex and zelmor.mex.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mexdir="$(cd "$1" && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/interrupted_calls.m" <<OCT
addpath('$mexdir'); addpath('$here');
[data, theta0] = zelmor_fixture_data(60);
R = (0.4 + 0.1 * (0:7)') * [1 1];
grid = repmat(linspace(0.2, 0.8, 5)', 1, 2);
small_k = {data, theta0, grid, [2 3], [2 1 4 3 2], [1 1], R, [8 2 2 2], 1e-6, 20, 1, 1};
small_z = {data, theta0, [1 2 3], [2 0 0 1 2 1], 4, 2, [0.3 0.35], R, [8 2 2 2], ...
           0, 0, 0, 20, 1e-6, 20, 0, []};
before_k = cell(1, 8); [before_k{:}] = kavrel(small_k{:});
[before_z, boot_z] = zelmor(small_z{:});

[big, big_theta0] = zelmor_fixture_data(40000);
long_k = {big, big_theta0, repmat(linspace(0.1, 0.9, 200)', 1, 2), [2 3 4], [2 1 4 3 2], ...
          [1 1], (0.2 + 0.01 * (0:59)') * [1 1], [60 3 3 2], 1e-9, 50, 1, 1, ...
          struct('Threads', 1)};
long_z = {big(1:3000, :), big_theta0, [1 2 3], [2 0 0 1 2 1], 4, 2, [0.3 0.35], R, ...
          [8 2 2 2], 0, 0, 0, 1000000, 1e-6, 20, 0, []};
long_b = {big, big_theta0, repmat(linspace(0.1, 0.9, 50)', 1, 2), 20, [2 1 4 20 2], ...
          [1 1], R, [8 2 2 2], 1e-9, 50, 0, 0, struct('Threads', 1, 'Bootstrap', 1000)};
% A 2 x 10^6-point grid, and 10^6 new rows, on one thread: the kernel stages
% run for minutes; the signal falls in them.
fine = repmat(linspace(0.1, 0.9, 2000000)', 1, 2);
long_g = {big, big_theta0, fine, 3, [2 1 4 3 2], [1 1], R, [8 2 2 2], 1e-6, 20, 0, 0, ...
          struct('Threads', 1)};
rows = 1000000;
newRows = [zeros(rows, 1), repmat(linspace(0.1, 0.9, rows)', 1, 2), ones(rows, 1), ...
           ones(rows, 1)];
long_n = {big, big_theta0, grid, 3, [2 1 4 3 2], [1 1], R, [8 2 2 2], 1e-6, 20, 0, 0, ...
          struct('Threads', 1, 'NewRows', newRows)};
names = {'kavrel', 'zelmor', 'bands', 'grid', 'newrows'};
calls = {long_k, long_z, long_b, long_g, long_n};
for c = 1:5
  fprintf('START %s\n', names{c}); fflush(stdout);
  t = tic;
  id = 'none';
  try
    if c == 1
      kavrel(calls{c}{:});
    elseif c == 2
      [r, b] = zelmor(calls{c}{:});
    elseif c == 4
      kavrel(calls{c}{:});
    else
      o = cell(1, 9);   % the bands are made for the ninth output
      [o{:}] = kavrel(calls{c}{:});
    end
  catch err
    id = err.identifier;
  end
  fprintf('END %s %s %.2f s\n', names{c}, id, toc(t)); fflush(stdout);
end

after_k = cell(1, 8); [after_k{:}] = kavrel(small_k{:});
[after_z, boot_after] = zelmor(small_z{:});
fprintf('CLEAN kavrel %d zelmor %d\n', isequaln(before_k, after_k), ...
        isequaln(before_z, after_z) && isequaln(boot_z, boot_after));
x = 0;
for i = 1:3000000
  x = x + 1;
end
fprintf('DONE %d\n', x);
OCT

(cd "$work" && exec octave-cli --no-gui --norc --no-history --quiet interrupted_calls.m) \
  >"$work/out" 2>&1 &
pid=$!
fail() { echo "check_interrupt: $1"; cat "$work/out"; kill -KILL "$pid" 2>/dev/null; exit 1; }
wait_for() {  # pattern, seconds
  for _ in $(seq 1 $(( $2 * 10 ))); do
    grep -q "$1" "$work/out" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# Per call: name, plug-in, seconds before the signal, seconds the call may
# take after it. kavrel answers between its stages and units of work, the
# bootstrap between replicates, the bands' refits before every iteration (the
# observed fit takes about 3 s, so the signal falls in a replicate, and one
# second is less than a replicate's refit). Uninterrupted the calls run for
# far longer.
for call in kavrel:kavrel:1:20 zelmor:zelmor:1:5 bands:kavrel:5:1 grid:kavrel:4:1 \
            newrows:kavrel:4:1; do
  IFS=: read -r name plugin delay bound <<<"$call"
  wait_for "START $name" 120 || fail "no start of the long $name call"
  sleep "$delay"
  kill -INT "$pid"
  wait_for "END $name" "$bound" || fail "$name still running $bound s after Ctrl-C"
  grep -q "END $name $plugin:interrupted" "$work/out" || fail "$name did not raise $plugin:interrupted"
done
wait_for "DONE" 60 || fail "the session did not run on after the interrupts"
wait "$pid"
grep -q "CLEAN kavrel 1 zelmor 1" "$work/out" || fail "the calls after the interrupts changed"
grep "^END" "$work/out" | sed 's/^/check_interrupt: /'
exit 0
