#!/usr/bin/env bash
# Runs the plot tests in Octave's qt toolkit, headless under a virtual X
# server (xvfb-run); the other tests draw with gnuplot. Skipped, with a
# note, where xvfb-run or Octave's qt toolkit is missing.
# Argument: the folder holding kavrel.mex and zelmor.mex.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mexdir="$(cd "$1" && pwd)"
if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v octave >/dev/null 2>&1; then
  echo "check_plot_qt: xvfb-run or octave missing, qt plots not checked"
  exit 0
fi
workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT
log="$workdir/log"
cd "$workdir"
# XDG_RUNTIME_DIR keeps Qt from warning about a missing runtime folder.
mkdir -m 700 "$workdir/xdg"
if ! XDG_RUNTIME_DIR="$workdir/xdg" xvfb-run -a octave --no-gui --norc --no-history --quiet --eval "
    if ~any(strcmp(available_graphics_toolkits(), 'qt'))
      disp('check_plot_qt: no qt toolkit, qt plots not checked'); exit(0);
    end
    graphics_toolkit('qt');
    addpath('$mexdir'); addpath('$here');
    test_wrap_plot_modes(); test_wrap_plot_paper();
    disp('check_plot_qt: qt plots checked');" >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
grep '^check_plot_qt' "$log"
