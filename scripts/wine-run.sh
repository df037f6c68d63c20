#!/usr/bin/env bash
# Runs one Windows program under Wine for CTest (the build's cross-compiling emulator), for test
# discovery and for every test. The program's output goes through files rather than straight into
# CTest's pipes: processes that Wine starts on a program's behalf (the desktop, the session's
# services) inherit its standard handles and outlive it, and CTest would wait for such a pipe to
# close until the test's timeout.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/wine-env.sh"
spool="$here/../build/wine-run"
mkdir -p "$spool"
out="$(mktemp "$spool/out.XXXXXX")"
err="$(mktemp "$spool/err.XXXXXX")"
trap 'rm -f "$out" "$err"' EXIT
wine "$@" </dev/null >"$out" 2>"$err"
status=$?
cat "$err" >&2
cat "$out"
# A program that Wine could not start, or that died before its first line, says nothing itself.
if [ "$status" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
  echo "wine-run: $1 ended with status $status without any output" >&2
fi
exit "$status"
