#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the example mods in the runner, with the network
# example's local server on 127.0.0.1:8787 beside them. Extra arguments go to 'ostrel-sim run'
# (for example --seconds 10 or --key 30:F5).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release
build/release/tests/network_example_server 8787 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT
for _ in $(seq 50); do  # until it answers (at most 5 s)
  curl -s -o /dev/null http://127.0.0.1:8787/api/status && break
  sleep 0.1
done
if [ $# -eq 0 ]; then set -- --updates 180; fi
build/release/tools/ostrel-sim/ostrel-sim run --mods examples/mods "$@"
