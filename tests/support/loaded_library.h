#pragma once
// Shared libraries as the tests see them from inside the process: opened as the host opens a mod
// (dlopen / LoadLibraryW), looked up when already loaded (RTLD_NOLOAD / GetModuleHandleExW), and
// whether any of a library's file is still mapped (the process's memory map: /proc/self/maps, or
// the image regions VirtualQuery walks on Windows).
#include <filesystem>
#include <string>

#if !defined(_WIN32)
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#endif

namespace testsupport {

#if defined(_WIN32)
// The Windows side, in windows_support.cpp (<windows.h> stays out of the tests, whose host
// interface has a TCHAR of its own).
namespace windows {
void* load_library(const std::string& path);
void* loaded_library(const std::string& path);
void* library_symbol(void* library, const char* name);
void free_library(void* library);
bool library_mapped(const std::string& path);
}  // namespace windows
#endif

// One reference to a library, dropped when this goes.
class Library {
 public:
  // Loads the library (or takes one more reference to it): what the host does with a mod.
  static Library open(const std::string& path) {
#if defined(_WIN32)
    return Library(windows::load_library(path));
#else
    return Library(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
#endif
  }
  // A reference to the library only if it is loaded already; nothing is loaded.
  static Library find_loaded(const std::string& path) {
#if defined(_WIN32)
    return Library(windows::loaded_library(path));
#else
    return Library(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD));
#endif
  }

  Library(Library&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Library& operator=(Library&&) = delete;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() { close(); }

  explicit operator bool() const { return handle_ != nullptr; }

  // An export by name, or null.
  template <class Fn>
  Fn symbol(const char* name) const {
    if (!handle_) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<Fn>(windows::library_symbol(handle_, name));
#else
    return reinterpret_cast<Fn>(dlsym(handle_, name));
#endif
  }

  // Drops this reference now.
  void close() {
    if (!handle_) return;
#if defined(_WIN32)
    windows::free_library(handle_);
#else
    dlclose(handle_);
#endif
    handle_ = nullptr;
  }

 private:
  explicit Library(void* handle) : handle_(handle) {}
  void* handle_;
};

// Whether any part of the library's file is mapped into this process. Linux: a line of
// /proc/self/maps names the file (by its real path). Windows: the loader knows a module of that
// path, or an image region of the address space was mapped from a file of that name (the system
// names image files by device path, so the file's name is compared, without case).
inline bool library_mapped(const std::string& path) {
#if defined(_WIN32)
  return windows::library_mapped(path);
#else
  char real[PATH_MAX];
  if (!realpath(path.c_str(), real)) return false;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.size() >= std::strlen(real) && line.compare(line.size() - std::strlen(real), std::string::npos, real) == 0)
      return true;
  return false;
#endif
}

}  // namespace testsupport
