#!/usr/bin/env bash
# The test suite under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh tsan
source scripts/sanitizer-env.sh
cd build/tsan
ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@"
