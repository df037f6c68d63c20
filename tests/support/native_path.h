#pragma once
// Paths that the build wrote into the tests (OSTREL_PLUGIN_PATH, OSTREL_SIM_PATH,
// OSTREL_SOURCE_DIR, ...) as the operating system of the test wants them.
//
// A Windows build cross-compiled on Linux and run under Wine gets them as Linux paths
// ("/work/main/build/..."). Wine's file functions resolve such a path on the current drive, which
// is right only while the current directory lies on the drive that maps the Linux root (Z:), and
// CreateProcessW and LoadLibraryW are not promised to take it at all. So a path that starts with
// a single '/' is mapped to its DOS form: through Wine's own wine_get_dos_file_name where Wine
// provides it (it knows every drive mapping), else onto Z:, Wine's default drive for the Linux
// root. Any other path (a native Windows path, or any path on Linux) is left as it is.
#include <filesystem>
#include <string>

namespace testsupport {

#if defined(_WIN32)
// In windows_support.cpp: <windows.h> stays out of the tests, whose host interface has a TCHAR of
// its own.
std::filesystem::path native_path(const std::string& path);
#else
inline std::filesystem::path native_path(const std::string& path) { return std::filesystem::path(path); }
#endif

}  // namespace testsupport
