# Cross build for Windows x64 from Linux: clang compiles our code for the MinGW-w64 target (with
# -fms-extensions, so __try/__except is the same code MSVC compiles), against the headers and
# libraries of Debian's mingw-w64 (the POSIX thread model, which has std::thread), and the mingw
# g++ driver links. Executables are linked statically, so they run under Wine with no DLLs of the
# toolchain beside them. The tests run under Wine (CMAKE_CROSSCOMPILING_EMULATOR).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OSTREL_MINGW_TRIPLE x86_64-w64-mingw32)
set(OSTREL_CLANG_TARGET x86_64-w64-windows-gnu)
set(OSTREL_MINGW_GCC_VERSION 12 CACHE STRING "Version of Debian's mingw-w64 gcc whose POSIX-thread runtime is used")
set(_gcc_dir /usr/lib/gcc/${OSTREL_MINGW_TRIPLE}/${OSTREL_MINGW_GCC_VERSION}-posix)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_RC_COMPILER ${OSTREL_MINGW_TRIPLE}-windres)
set(CMAKE_C_COMPILER_TARGET ${OSTREL_CLANG_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${OSTREL_CLANG_TARGET})

# clang's MinGW driver would pick either of Debian's two runtimes (win32 or posix threads); name the
# POSIX one explicitly, headers first.
set(_cxx_headers
  -nostdinc++
  -isystem /usr/lib/gcc/${OSTREL_MINGW_TRIPLE}/${OSTREL_MINGW_GCC_VERSION}-posix/include/c++
  -isystem /usr/lib/gcc/${OSTREL_MINGW_TRIPLE}/${OSTREL_MINGW_GCC_VERSION}-posix/include/c++/${OSTREL_MINGW_TRIPLE}
  -isystem /usr/lib/gcc/${OSTREL_MINGW_TRIPLE}/${OSTREL_MINGW_GCC_VERSION}-posix/include/c++/backward)
string(JOIN " " _cxx_headers_flags ${_cxx_headers})
set(CMAKE_C_FLAGS_INIT "-fms-extensions --sysroot=/usr/${OSTREL_MINGW_TRIPLE}")
set(CMAKE_CXX_FLAGS_INIT "-fms-extensions --sysroot=/usr/${OSTREL_MINGW_TRIPLE} ${_cxx_headers_flags}")

# Link with the mingw g++ driver (POSIX threads). CMake's own rules for this platform name the
# compiler as the linker, so the rules are replaced after CMake has read them.
set(OSTREL_MINGW_LINKER ${OSTREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/windows-link-rules.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# DLLs carry their own copy of the C++ runtime and of winpthreads, so none is needed beside them.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -Wl,-Bstatic,--whole-archive -lwinpthread -Wl,--no-whole-archive,-Bdynamic")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${CMAKE_SHARED_LINKER_FLAGS_INIT}")

set(CMAKE_FIND_ROOT_PATH /usr/${OSTREL_MINGW_TRIPLE} ${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine, through a wrapper that keeps the processes Wine starts on a program's behalf off CTest's
# pipes (see the script).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
