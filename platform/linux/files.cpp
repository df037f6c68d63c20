// Files on Linux: descriptors, opened without waiting for the other end of a pipe, and rename(2)
// for the replacement in one step.
#include "platform/files.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

#include "platform/text.h"

namespace platform {
namespace {

int descriptor(const File& file) { return static_cast<int>(file.native()); }

// A name for a file beside the target that nothing else uses.
std::string temporary_name(const std::filesystem::path& target) {
  static std::atomic<std::uint64_t> counter{std::random_device{}()};
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%d-%016llx.tmp", static_cast<int>(::getpid()),
                static_cast<unsigned long long>(counter.fetch_add(0x9E3779B97F4A7C15ull)));
  return target.string() + suffix;
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

std::filesystem::path path_from_wide(std::wstring_view wide) { return std::filesystem::path(to_narrow(wide)); }

std::string path_to_utf8(const std::filesystem::path& path) { return path.string(); }

File::~File() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != kClosed) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, kClosed);
  }
  return *this;
}

File File::adopt(std::intptr_t handle) {
  File file;
  if (handle >= 0) file.handle_ = handle;
  return file;
}

std::int64_t File::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

namespace {

// A write past the process's file size limit raises SIGXFSZ at the writing thread, whose default
// action ends the process. Writes run with it blocked on their thread, so that such a write only
// fails (EFBIG); the signal it raised is then taken back before the thread's mask is restored.
class FileSizeSignalHeld {
 public:
  FileSizeSignalHeld() {
    sigemptyset(&signal_);
    sigaddset(&signal_, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &signal_, &previous_);
  }
  ~FileSizeSignalHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
  FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;

  // After a write that failed with EFBIG.
  void take_back() {
    const timespec now{0, 0};
    while (sigtimedwait(&signal_, nullptr, &now) == SIGXFSZ) {
    }
  }

 private:
  sigset_t signal_{};
  sigset_t previous_{};
};

}  // namespace

bool File::write_all(std::string_view bytes) {
  FileSizeSignalHeld held;
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && errno == EFBIG) held.take_back();
      return false;
    }
  }
  return true;
}

bool File::close() {
  const int fd = static_cast<int>(std::exchange(handle_, kClosed));
  return ::close(fd) == 0;
}

File open_regular_file(const std::filesystem::path& path, std::uint64_t& size) {
  // Without O_NONBLOCK, opening a pipe waits for a writer that may never come.
  File file = File::adopt(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.is_open()) return file;
  struct stat st {};
  if (::fstat(descriptor(file), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return file;
}

FileKind file_kind(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return FileKind::missing;
  if (S_ISDIR(st.st_mode)) return FileKind::directory;
  return S_ISREG(st.st_mode) ? FileKind::regular : FileKind::other;
}

std::filesystem::path follow_link(const std::filesystem::path& path) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::canonical(path, ec);
    if (!ec) return resolved;
  }
  return path;
}

File open_in_place(const std::filesystem::path& path, bool truncate) {
  File file = File::adopt(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | (truncate ? O_TRUNC : 0)));
  if (!file.is_open()) return file;
  // Once open, a reader is there: wait for it to take the bytes as a blocking write would.
  const int flags = ::fcntl(descriptor(file), F_GETFL);
  if (flags >= 0) ::fcntl(descriptor(file), F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

File create_beside(const std::filesystem::path& target, std::filesystem::path& created, bool& refused) {
  refused = false;
  std::string temp;
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    temp = temporary_name(target);
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) break;
  }
  if (raw < 0) {
    refused = errno == EACCES || errno == EPERM;
    return {};
  }
  File file = File::adopt(raw);
  created = temp;
  // The new file takes the old one's permissions; a new file keeps the usual ones (the umask
  // applied to 0666 by the open above).
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) ::fchmod(raw, st.st_mode & 07777);
  return file;
}

bool replace_file(const std::filesystem::path& replacement, const std::filesystem::path& target) {
  return ::rename(replacement.c_str(), target.c_str()) == 0;
}

File create_file(const std::filesystem::path& path) {
  return File::adopt(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

bool remove_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

}  // namespace platform
