#!/usr/bin/env bash
# The Windows lane: sets up what is missing (the mingw-w64 toolchain, clang, Wine, GoogleTest built
# for Windows), cross-builds the plug-in, the simulated host, the runner and the tests for Windows
# x64, and runs every test under Wine. Tests labelled "network" are left out: the Windows build
# has no HTTP client yet. Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh windows
source scripts/wine-env.sh
cd build/windows
wineserver -p 2>/dev/null || true   # one Wine server for the whole run, not one per test
status=0
ctest --output-on-failure -j "$(nproc)" --timeout 600 -LE network "$@" || status=$?
wineserver -k 2>/dev/null || true
exit $status
