#!/usr/bin/env bash
# Configures and builds into build/<flavour>: "release" (default), "asan" (AddressSanitizer and
# UndefinedBehaviorSanitizer) or "tsan" (ThreadSanitizer).
set -euo pipefail
cd "$(dirname "$0")/.."
flavour="${1:-release}"
case "$flavour" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_SANITIZE=) ;;
  asan) args=(-DCMAKE_BUILD_TYPE=Debug "-DOSTREL_SANITIZE=address,undefined") ;;
  tsan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_SANITIZE=thread) ;;
  *) echo "build.sh: unknown flavour '$flavour' (release, asan, tsan)" >&2; exit 2 ;;
esac
cmake -S . -B "build/$flavour" "${args[@]}" >/dev/null
cmake --build "build/$flavour" -j "$(nproc)"
