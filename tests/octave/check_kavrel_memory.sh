#!/usr/bin/env bash
# Memory check of the kavrel plug-in: valgrind memcheck on octave-cli running
# the valid calls of test_kavrel_calls, test_kavrel_multistart and
# test_kavrel_diagnostics (options input, bootstrap threads, diagnostics
# output), test_kavrel_new_rows (results at new rows) and the invalid ones of test_kavrel_errors (every input check and
# the size guard; not the call whose
# allocation fails, since valgrind aborts where new would throw). Octave's
# own allocations are not judged: the check fails on any error or leak record
# with a frame in the plug-in, or when the Octave run itself fails.
# Argument: the folder holding kavrel.mex and its help stub.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mexdir="$(cd "$1" && pwd)"
check=check_kavrel_memory
. "$here/memcheck_common.sh"

memcheck_prepare "$mexdir/kavrel.mex"
KAVREL_MEMCHECK=1 memcheck_run 'test_kavrel_calls; test_kavrel_errors; test_kavrel_multistart; test_kavrel_diagnostics; test_kavrel_new_rows' 'kavrel memory check: calls done'

# Frames of the plug-in: its file (no debug information) or its entry and
# driver functions and source files (with debug information).
memcheck_filter "kavrel[.]mex|mexFunction|plvcsim|varianceBias|EstBias|MultistartFit|StartSet|SetSearchFields|CreateDiagnostics|BootstrapLinks|ProfileScores|FitDetails|PredictRows|[(](kavrel_mex|plvcsim|variance_bias|multistart|start_design|diagnostics_mex|bands|profile_scores|fit_details|new_rows)[.]cpp:"
memcheck_clean
exit 0
