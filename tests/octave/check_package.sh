#!/usr/bin/env bash
# Checks the Octave package: builds the tarball with `make dist`, installs it
# with `pkg install` into a temporary prefix in a fresh octave-cli (its own
# local and global package lists, so no installed package list changes)
# without a warning, loads it with `pkg load`, runs a fit and a bootstrap
# test from the installed functions and plug-ins, checks that `help` shows
# the text of every function (the plug-ins' too), runs the example of every
# help text and the package's own tests with `pkg test kavrel` (those of the
# plug-ins' help stubs and of kavrel_plot among them).
# Argument 1 (the folder of the CMake-built plug-ins) is accepted and not
# used: the package compiles its own plug-ins from its src/ folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# DESCRIPTION and INDEX name every user function and both plug-ins.
for f in $(cd "$root/matlab" && ls *.m | sed 's/\.m$//') kavrel zelmor; do
  grep -qw "$f" "$root/package/INDEX" || { echo "package/INDEX does not list $f"; exit 1; }
  grep -qw "$f" "$root/package/DESCRIPTION" || { echo "package/DESCRIPTION does not name $f"; exit 1; }
done
make -s -C "$root" dist DISTDIR="$tmp/dist" >/dev/null
tarball="$(ls "$tmp"/dist/kavrel-*.tar.gz)"

# The test data come from the test helper, copied away from the repo so that
# nothing of the source tree is on the path of the fresh session.
mkdir -p "$tmp/work"
cp "$here/wrap_testdata.m" "$here/run_help_examples.m" "$tmp/work/"
cd "$tmp/work"
HOME="$tmp/home" octave-cli --no-gui --norc --no-history --quiet --eval "
  pkg('prefix', '$tmp/prefix', '$tmp/archprefix');
  pkg('local_list', '$tmp/local_list');
  pkg('global_list', '$tmp/global_list');
  pkg('install', '-local', '$tarball');
" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; exit 1; }
if grep -qi "warning\|error" "$tmp/install.log"; then
  echo "pkg install printed:"; cat "$tmp/install.log"; exit 1
fi
HOME="$tmp/home" octave-cli --no-gui --norc --no-history --quiet --eval "
  pkg('prefix', '$tmp/prefix', '$tmp/archprefix');
  pkg('local_list', '$tmp/local_list');
  pkg('global_list', '$tmp/global_list');
  pkg('load', 'kavrel');
  where = which('kavrel');
  assert(strncmp(where, '$tmp', numel('$tmp')) && strcmp(where(end - 3:end), '.mex'), ...
         'kavrel resolves to %s', where);
  where = which('zelmor');
  assert(strncmp(where, '$tmp', numel('$tmp')) && strcmp(where(end - 3:end), '.mex'), ...
         'zelmor resolves to %s', where);
  assert(strncmp(which('kavrel_fit'), '$tmp', numel('$tmp')));
  assert(~isempty(strfind(evalc('help kavrel_fit'), 'Standard errors')));
  [y, X, Z, W, truth] = wrap_testdata(200, 1, 'two');
  fit = kavrel_fit(y, X, Z, W, 'Knots', 1:3);
  assert(max(abs(fit.theta(:) - truth.theta(:))) < 0.1);
  assert(all(fit.se_beta(:) > 0) && all(isfinite(fit.g(:))));
  res = zelmor_test(y, X, Z, W, 'Fit', fit, 'Null', 'zero', 'Bootstrap', 9);
  assert(res.pvalue == 0.1 && res.statistic > 0);
  fprintf('installed and loaded: %s, %s; fit K = %d, test p = %.2f\n', which('kavrel'), ...
          which('zelmor'), fit.K, res.pvalue);
  functions = {'kavrel', 'zelmor', 'kavrel_fit', 'kavrel_predict', 'kavrel_summary', ...
               'kavrel_plot', 'zelmor_test', 'zelmor_test_combine', 'kavrel_fit_combine'};
  for i = 1:numel(functions)
    [text, format] = get_help_text(functions{i});
    assert(strcmp(format, 'plain text') && numel(text) > 200, 'help %s: %s', functions{i}, format);
  end
  assert(~isempty(strfind(evalc('help kavrel'), 'Fit a partially linear')));
  assert(~isempty(strfind(evalc('help zelmor'), 'Test links')));
  examples = run_help_examples(functions);
  assert(examples >= 7, 'only %d help examples', examples);
  fprintf('help texts: %d functions documented, %d examples run\n', numel(functions), examples);
  pkg('unload', 'kavrel');
  assert(isempty(which('kavrel_fit')));
"
# The package's own tests (%!test blocks of the installed functions).
HOME="$tmp/home" octave-cli --no-gui --norc --no-history --quiet --eval "
  pkg('prefix', '$tmp/prefix', '$tmp/archprefix');
  pkg('local_list', '$tmp/local_list');
  pkg('global_list', '$tmp/global_list');
  pkg('test', 'kavrel');
" >"$tmp/pkgtest.log" 2>&1 || { cat "$tmp/pkgtest.log"; exit 1; }
passed=$(awk '$1 == "PASS" { print $2 }' "$tmp/pkgtest.log")
failed=$(awk '$1 == "FAIL" { print $2 }' "$tmp/pkgtest.log")
if [ -z "$passed" ] || [ "$passed" -lt 12 ] || [ "${failed:-1}" -ne 0 ]; then
  echo "pkg test kavrel: ${passed:-no} passed, ${failed:-?} failed"; cat "$tmp/pkgtest.log"; exit 1
fi
echo "pkg test kavrel: $passed passed, $failed failed"
