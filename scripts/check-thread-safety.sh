#!/usr/bin/env bash
# Checks the locking of the plug-in and of the simulated host with clang's thread-safety analysis:
# every field marked GUARDED_BY is touched only with its lock held, functions marked REQUIRES are
# called with it, and locks are always released. Any finding fails the check. (The order between
# locks of different registries is written down beside them, not checked here.) Compiles the sources under ScriptEngine/JavaScript and simhost/ with clang
# into build/thread-safety (nothing is linked).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh clang
cmake -S . -B build/thread-safety -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_BENCH=OFF -DOSTREL_WERROR=ON \
  "-DCMAKE_CXX_FLAGS=-Wthread-safety -Wthread-safety-beta" >/dev/null
# One make target per object file of a directory's targets: compiling them needs no other target
# built. Sets count to how many there were.
compile_objects() {
  local dir="$1" what="$2" objects
  mapfile -t objects < <(make -C "$dir" --no-print-directory help | sed -n 's/^\.\.\. \(.*\.o\)$/\1/p')
  [ ${#objects[@]} -gt 0 ] || { echo "check-thread-safety: no $what sources found" >&2; exit 1; }
  make -C "$dir" --no-print-directory -j "$(nproc)" "${objects[@]}" >/dev/null
  count=${#objects[@]}
}
compile_objects build/thread-safety/ScriptEngine/JavaScript plug-in
plugin=$count
compile_objects build/thread-safety/simhost "simulated host"
host=$count
echo "check-thread-safety: $plugin plug-in and $host simulated-host sources checked, no findings"
