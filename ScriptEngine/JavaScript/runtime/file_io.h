#pragma once
// Whole-file reads and writes, byte for byte.
#include <filesystem>
#include <string>
#include <string_view>

namespace JSScript {

// False when the file cannot be opened or read (a directory cannot be read).
bool read_file_bytes(const std::filesystem::path& path, std::string& out);

enum class WriteResult { written, open_failed, write_failed };
// Creates or truncates the file and writes exactly the bytes. write_failed when any byte was not
// written or closing failed (a full disk, for example): the caller must not report success.
WriteResult write_file_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace JSScript
