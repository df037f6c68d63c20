#!/usr/bin/env bash
# Configures and builds into build/<flavour>: "release" (default; with the benchmarks), "asan"
# (AddressSanitizer and UndefinedBehaviorSanitizer), "tsan" (ThreadSanitizer) or "windows" (the
# Windows x64 cross build whose tests run under Wine; see scripts/build-windows-deps.sh). Every
# flavour treats warnings as errors; the test flavours export the plug-in's fault-injection function.
# Further arguments name the targets to build (default: everything), for example
# "bash scripts/build.sh release ostrel-sim".
set -euo pipefail
cd "$(dirname "$0")/.."
flavour="${1:-release}"
shift || true
targets=()
for target in "$@"; do targets+=(--target "$target"); done
case "$flavour" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_SANITIZE= -DOSTREL_BUILD_BENCH=ON
                 -DOSTREL_TESTING_EXPORTS=OFF -DOSTREL_WERROR=ON) ;;
  asan) args=(-DCMAKE_BUILD_TYPE=Debug "-DOSTREL_SANITIZE=address,undefined" -DOSTREL_BUILD_BENCH=OFF
              -DOSTREL_TESTING_EXPORTS=ON -DOSTREL_WERROR=ON) ;;
  tsan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_SANITIZE=thread -DOSTREL_BUILD_BENCH=OFF
              -DOSTREL_TESTING_EXPORTS=ON -DOSTREL_WERROR=ON) ;;
  windows) bash scripts/build-windows-deps.sh
           args=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/windows-x86_64.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo
                 -DOSTREL_SANITIZE= -DOSTREL_BUILD_BENCH=OFF -DOSTREL_TESTING_EXPORTS=ON -DOSTREL_WERROR=ON) ;;
  *) echo "build.sh: unknown flavour '$flavour' (release, asan, tsan, windows)" >&2; exit 2 ;;
esac
cmake -S . -B "build/$flavour" "${args[@]}" >/dev/null
cmake --build "build/$flavour" -j "$(nproc)" "${targets[@]}"
