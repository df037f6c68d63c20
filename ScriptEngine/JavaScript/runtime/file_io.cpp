#include "runtime/file_io.h"

#include <cstdint>
#include <utility>

#include "platform/files.h"

namespace JSScript {
namespace {

// Writes into an existing file that cannot be replaced (a device, a pipe). The open never waits
// for the other end of a pipe.
WriteResult write_in_place(const std::filesystem::path& path, std::string_view bytes, bool truncate) {
  platform::File file = platform::open_in_place(path, truncate);
  if (!file.is_open()) return WriteResult::open_failed;
  const bool written = file.write_all(bytes);
  const bool closed = file.close();
  return written && closed ? WriteResult::written : WriteResult::write_failed;
}

}  // namespace

ReadResult read_regular_file(const std::filesystem::path& path, std::size_t max_bytes, std::string& out) {
  std::uint64_t size = 0;
  platform::File file = platform::open_regular_file(path, size);
  if (!file.is_open()) return ReadResult::unreadable;
  if (size > max_bytes) return ReadResult::too_large;
  std::string bytes;
  if (size > 0) bytes.reserve(static_cast<std::size_t>(size));
  char buffer[64 * 1024];
  for (;;) {
    const std::int64_t n = file.read(buffer, sizeof buffer);
    if (n > 0) {
      // The file may grow while it is read.
      if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) return ReadResult::too_large;
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else {
      return ReadResult::unreadable;
    }
  }
  out = std::move(bytes);
  return ReadResult::read;
}

bool read_file_bytes(const std::filesystem::path& path, std::string& out) {
  return read_regular_file(path, std::numeric_limits<std::size_t>::max(), out) == ReadResult::read;
}

WriteResult write_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
  // Replacing a link would cut it; the file it points to is the one to replace.
  const std::filesystem::path target = platform::follow_link(path);
  const platform::FileKind kind = platform::file_kind(target);
  if (kind == platform::FileKind::directory) return WriteResult::open_failed;
  if (kind == platform::FileKind::other) return write_in_place(target, bytes, false);

  std::filesystem::path temp;
  bool refused = false;
  platform::File file = platform::create_beside(target, temp, refused);
  if (!file.is_open()) {
    // A directory that takes no new files may still hold a writable file: write that one in
    // place, as there is no other way to change it.
    if (kind == platform::FileKind::regular && refused) return write_in_place(target, bytes, true);
    return WriteResult::open_failed;
  }
  const bool written = file.write_all(bytes);
  const bool closed = file.close();
  if (!written || !closed || !platform::replace_file(temp, target)) {
    platform::remove_file(temp);
    return WriteResult::write_failed;
  }
  return WriteResult::written;
}

}  // namespace JSScript
