#!/usr/bin/env bash
# Sets up what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh asan
source scripts/sanitizer-env.sh
cd build/asan
ctest --output-on-failure -j "$(nproc)" --timeout 600 "$@"
