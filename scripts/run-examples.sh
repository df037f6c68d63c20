#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the example mods in the runner. Extra arguments go to
# 'ostrel-sim run' (for example --seconds 10 or --key 30:F5).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release
if [ $# -eq 0 ]; then set -- --updates 180; fi
exec build/release/tools/ostrel-sim/ostrel-sim run --mods examples/mods "$@"
