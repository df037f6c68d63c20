#!/usr/bin/env bash
# The Windows lane: sets up what is missing (the mingw-w64 toolchain, clang, Wine, GoogleTest built
# for Windows), cross-builds the plug-in, the simulated host, the runner and the tests for Windows
# x64, and runs every test under Wine, the network tests included (their servers run beside Wine:
# Wine programs reach 127.0.0.1). Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh windows
source scripts/wine-env.sh
cd build/windows
# One Wine server for the whole run, not one per test; it holds none of our output open.
wineserver -p </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# The session's services start with its first program: start them here, before CTest's runs begin
# (each test program runs through scripts/wine-run.sh, which keeps what Wine starts off CTest's
# pipes).
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
ctest --output-on-failure -j "$(nproc)" --timeout 600 "$@"
