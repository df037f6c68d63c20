#!/usr/bin/env bash
# Checks that every C and C++ source of ours is formatted as .clang-format says (Debian's
# clang-format); third-party code is left as its authors wrote it. Prints each place that differs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh clang-format
git ls-files '*.c' '*.cpp' '*.h' | grep -v '^third_party/' | xargs clang-format --dry-run --Werror
echo "check-format: $(git ls-files '*.c' '*.cpp' '*.h' | grep -vc '^third_party/') sources formatted"
