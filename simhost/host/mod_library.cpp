// Kept apart from the host: the system's headers must not meet sdk/ (both name TCHAR).
#include "simhost/host/mod_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "platform/text.h"

namespace simhost {

#if defined(_WIN32)
namespace {

// The system's text for the last error, without its line break, and the error's number.
std::string last_error_text() {
  // Taken before anything else, since later system calls may overwrite the thread's last error.
  const DWORD code = GetLastError();
  wchar_t* buffer = nullptr;
  // The system allocates the text and stores its address through the cast argument. Inserts are
  // ignored because no arguments are passed to fill placeholders such as %1.
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // When formatting fails, buffer is still null and the text is empty, which becomes "unknown
  // error" below.
  std::wstring text(buffer ? buffer : L"", buffer ? length : 0);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  if (text.empty()) text = L"unknown error";
  return platform::to_narrow(text) + " (error " + std::to_string(code) + ")";
}

}  // namespace

void* open_mod_library(const std::filesystem::path& path, std::string& why) {
  HMODULE module = LoadLibraryW(path.c_str());
  if (!module) why = last_error_text();
  return module;
}

void* mod_library_function(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void close_mod_library(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::string path_text(const std::filesystem::path& path) { return platform::to_narrow(path.native()); }
#else
void* open_mod_library(const std::filesystem::path& path, std::string& why) {
  // RTLD_NOW resolves undefined functions at load, so a missing one fails here with a reason and
  // not at its first call. RTLD_LOCAL keeps the library's symbols from resolving references in
  // libraries loaded later.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // Called once and kept, because dlerror clears the message it returns and a second call would
    // give null.
    const char* error = dlerror();
    why = error ? error : "unknown error";
  }
  return library;
}

void* mod_library_function(void* library, const char* name) { return dlsym(library, name); }

void close_mod_library(void* library) { dlclose(library); }

std::string path_text(const std::filesystem::path& path) { return path.string(); }
#endif

}  // namespace simhost
