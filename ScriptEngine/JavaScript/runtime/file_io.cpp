#include "runtime/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

namespace JSScript {
namespace {

// Closes a descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; false when the close reported an error (data that never reached the file).
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// Writes into an existing file that cannot be replaced (a device, a pipe). The open never waits
// for the other end of a pipe.
WriteResult write_in_place(const std::filesystem::path& path, std::string_view bytes, bool truncate) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | (truncate ? O_TRUNC : 0)));
  if (!fd.valid()) return WriteResult::open_failed;
  // Once open, a reader is there: wait for it to take the bytes as a blocking write would.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  const bool written = write_all(fd.get(), bytes);
  const bool closed = fd.close();
  return written && closed ? WriteResult::written : WriteResult::write_failed;
}

// A name for the temporary file beside the target that nothing else uses.
std::string temporary_name(const std::filesystem::path& target) {
  static std::atomic<std::uint64_t> counter{std::random_device{}()};
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%d-%016llx.tmp", static_cast<int>(::getpid()),
                static_cast<unsigned long long>(counter.fetch_add(0x9E3779B97F4A7C15ull)));
  return target.string() + suffix;
}

}  // namespace

ReadResult read_regular_file(const std::filesystem::path& path, std::size_t max_bytes, std::string& out) {
  // Without O_NONBLOCK, opening a pipe waits for a writer that may never come.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return ReadResult::unreadable;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ReadResult::unreadable;
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > max_bytes) return ReadResult::too_large;
  std::string bytes;
  if (st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      // The file may grow while it is read.
      if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) return ReadResult::too_large;
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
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
  std::filesystem::path target = path;
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    // Replacing a link would cut it; the file it points to is the one to replace.
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::canonical(path, ec);
    if (!ec) target = std::move(resolved);
  }
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return WriteResult::open_failed;
  if (exists && !S_ISREG(st.st_mode)) return write_in_place(target, bytes, false);

  std::string temp;
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    temp = temporary_name(target);
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) break;
  }
  if (raw < 0) {
    // A directory that takes no new files may still hold a writable file: write that one in
    // place, as there is no other way to change it.
    if (exists && (errno == EACCES || errno == EPERM)) return write_in_place(target, bytes, true);
    return WriteResult::open_failed;
  }
  Descriptor fd(raw);
  // The new file takes the old one's permissions; a new file gets the usual ones (the umask
  // applied to 0666 by the open above).
  if (exists) ::fchmod(fd.get(), st.st_mode & 07777);
  const bool written = write_all(fd.get(), bytes);
  const bool closed = fd.close();
  if (!written || !closed || ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return WriteResult::write_failed;
  }
  return WriteResult::written;
}

}  // namespace JSScript
