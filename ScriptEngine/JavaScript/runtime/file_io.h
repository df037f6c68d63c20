#pragma once
// Whole-file reads and writes, byte for byte.
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

namespace JSScript {

enum class ReadResult { read, unreadable, too_large };
// Reads a regular file whole. Anything else (a directory, a pipe, a device) is unreadable, and is
// found so without waiting for a peer. too_large as soon as the file is known to hold more than
// max_bytes, before it is read when its size says so.
ReadResult read_regular_file(const std::filesystem::path& path, std::size_t max_bytes, std::string& out);
// The same without a size bound; false unless read.
bool read_file_bytes(const std::filesystem::path& path, std::string& out);

enum class WriteResult { written, open_failed, write_failed };
// Replaces the file's content with exactly the bytes. A regular file (or a new one) is written to
// a temporary file beside it that is renamed over it only once every byte is written and closed,
// so a failure (a full disk, a size limit) leaves the earlier content whole and no temporary file
// behind. An existing file that is not regular (a device, a pipe) is written in place; a pipe
// without a reader cannot be opened. write_failed when any byte was not written or closing or the
// rename failed: the caller must not report success.
WriteResult write_file_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace JSScript
