#!/usr/bin/env bash
# What the Windows cross build needs beside the toolchain, made once into build/windows-deps:
# GoogleTest and GoogleMock built from Debian's googletest sources for Windows, and the header-only
# libraries (fmt, CLI11) made visible to the cross build without the rest of /usr/include.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh mingw-w64 g++-mingw-w64-x86-64-posix clang wine wine64
deps="$PWD/build/windows-deps"
mkdir -p "$deps/include"
for header in fmt CLI; do
  [ -e "$deps/include/$header" ] || ln -s "/usr/include/$header" "$deps/include/$header"
done
if [ ! -f "$deps/lib/libgtest.a" ]; then
  cmake -S /usr/src/googletest -B "$deps/googletest-build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/windows-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DBUILD_GMOCK=ON >/dev/null
  cmake --build "$deps/googletest-build" -j "$(nproc)"
  cmake --install "$deps/googletest-build" >/dev/null
fi
