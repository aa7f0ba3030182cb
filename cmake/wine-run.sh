#!/usr/bin/env bash
# Runs a Windows program under Wine for ctest. The program's output goes through a file: helper
# processes that Wine starts on demand (explorer, services) inherit its standard output and may
# outlive it, and ctest would wait for them to close its pipe.
set -u
out=$(mktemp /tmp/kestrova-wine-out.XXXXXX)
wine "$@" </dev/null >"$out" 2>&1
rc=$?
cat "$out"
rm -f "$out"
exit $rc
