#pragma once
// Mod libraries opened, looked into and closed the way the system's loader does it for the real
// host: dlopen on Linux, LoadLibraryW on Windows.
#include <filesystem>
#include <string>

namespace simhost {

// The library, or null with the system's reason in why.
void* open_mod_library(const std::filesystem::path& path, std::string& why);
// An exported function by name, or null.
void* mod_library_function(void* library, const char* name);
// Unloads the library (its code goes with it once nothing else holds it).
void close_mod_library(void* library);

// A path as UTF-8 text, for messages.
std::string path_text(const std::filesystem::path& path);

}  // namespace simhost
