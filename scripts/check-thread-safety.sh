#!/usr/bin/env bash
# Checks the plug-in's locking with clang's thread-safety analysis: every field marked GUARDED_BY
# is touched only with its lock held, functions marked REQUIRES are called with it, locks are
# taken in the declared order (ACQUIRED_BEFORE) and always released. Any finding fails the check.
# Compiles the plug-in's own sources with clang into build/thread-safety (nothing is linked).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh clang
cmake -S . -B build/thread-safety -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_BENCH=OFF -DOSTREL_WERROR=ON \
  "-DCMAKE_CXX_FLAGS=-Wthread-safety -Wthread-safety-beta" >/dev/null
cd build/thread-safety/ScriptEngine/JavaScript
# One make target per object file of the plug-in: compiling them needs no other target built.
mapfile -t objects < <(make help | sed -n 's/^\.\.\. \(.*\.o\)$/\1/p')
[ ${#objects[@]} -gt 0 ] || { echo "check-thread-safety: no plug-in sources found" >&2; exit 1; }
make -j "$(nproc)" "${objects[@]}" >/dev/null
echo "check-thread-safety: ${#objects[@]} sources checked, no findings"
