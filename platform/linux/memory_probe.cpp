// Memory probes and page protection on Linux.
//
// is_readable asks the kernel to copy one byte of every page of the range out of our own address
// space (process_vm_readv): an unreadable page makes the copy stop short instead of faulting. Where
// that call is not allowed (some seccomp profiles), a guarded read of one byte per page does the same.
// is_writable, and the protection changes that must put back exactly what was there, read the
// protection of the mappings from /proc/self/maps.

#include "platform/memory_probe.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/fault_guard.h"

namespace platform {
namespace {

std::uintptr_t align_down(std::uintptr_t value, std::uintptr_t page) { return value & ~(page - 1); }

// [first, last] is the inclusive range; false for null, wrapping and empty-at-null ranges.
bool range_of(const void* address, std::size_t size, std::uintptr_t& first, std::uintptr_t& last) {
  const auto begin = reinterpret_cast<std::uintptr_t>(address);
  if (begin == 0) return false;
  if (size == 0) {
    first = last = begin;
    return true;
  }
  if (size - 1 > UINTPTR_MAX - begin) return false;
  first = begin;
  last = begin + (size - 1);
  return true;
}

std::atomic<bool> g_vm_readv_unusable{false};

// Our pid, asked once (each getpid is a system call); the child of fork() forgets it.
std::atomic<pid_t> g_own_pid{0};

void forget_own_pid() { g_own_pid.store(0, std::memory_order_relaxed); }

pid_t own_pid() {
  pid_t pid = g_own_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    static const bool registered = pthread_atfork(nullptr, nullptr, forget_own_pid) == 0;
    (void)registered;
    pid = getpid();
    g_own_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

// 1: readable, 0: not readable, -1: the kernel refused the call itself.
int readable_by_kernel(std::uintptr_t first, std::uintptr_t last, std::uintptr_t page) {
  constexpr std::size_t kBatch = 128;
  iovec remote[kBatch];
  char sink[kBatch];
  std::uintptr_t at = first;
  const pid_t self = own_pid();
  for (;;) {
    std::size_t count = 0;
    bool done = false;
    while (count < kBatch) {
      remote[count].iov_base = reinterpret_cast<void*>(at);
      remote[count].iov_len = 1;
      ++count;
      const std::uintptr_t next_page = align_down(at, page) + page;
      if (next_page == 0 || next_page > last) {
        done = true;
        break;
      }
      at = next_page;
    }
    iovec local{sink, count};
    const ssize_t n = process_vm_readv(self, &local, 1, remote, count, 0);
    if (n < 0) {
      if (errno == ENOSYS || errno == EPERM) return -1;
      return 0;
    }
    if (static_cast<std::size_t>(n) != count) return 0;
    if (done) return 1;
    // at already names the first page of the next batch
  }
}

[[gnu::noinline]] __attribute__((no_sanitize("address", "thread"))) void touch_pages(void* context) {
  const auto* range = static_cast<const std::uintptr_t*>(context);
  const std::uintptr_t page = range[2];
  for (std::uintptr_t at = range[0];;) {
    (void)*reinterpret_cast<const volatile char*>(at);
    const std::uintptr_t next_page = align_down(at, page) + page;
    if (next_page == 0 || next_page > range[1]) break;
    at = next_page;
  }
}

bool readable_by_touching(std::uintptr_t first, std::uintptr_t last, std::uintptr_t page) {
  std::uintptr_t range[3] = {first, last, page};
  return !guarded_invoke(touch_pages, range).faulted;
}

int to_prot(Protection protection) {
  switch (protection) {
    case Protection::none:
      return PROT_NONE;
    case Protection::read:
      return PROT_READ;
    case Protection::read_write:
      return PROT_READ | PROT_WRITE;
    case Protection::read_execute:
      return PROT_READ | PROT_EXEC;
    case Protection::read_write_execute:
      return PROT_READ | PROT_WRITE | PROT_EXEC;
  }
  return PROT_NONE;
}

std::size_t round_up_pages(std::size_t size) {
  const std::size_t page = page_size();
  if (size > SIZE_MAX - (page - 1)) return 0;
  return (size + page - 1) & ~(page - 1);
}

bool parse_hex(const char*& p, const char* end, std::uintptr_t& value) {
  value = 0;
  const char* start = p;
  while (p < end) {
    const char c = *p;
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      break;
    }
    value = value * 16 + digit;
    ++p;
  }
  return p != start;
}

// Calls visit(low, high, perms) for each line of /proc/self/maps, in address order, until it
// answers false. perms points at the four permission letters ("r-xp"). Reads through a fixed buffer:
// no allocation. False when the map could not be read to the end (or to where visit stopped).
template <class Visit>
bool walk_maps(Visit&& visit) {
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  std::size_t filled = 0;
  bool complete = false;
  bool stopped = false;
  while (!stopped) {
    const ssize_t n = read(fd, buffer + filled, sizeof buffer - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) {
      complete = true;
      break;
    }
    filled += static_cast<std::size_t>(n);
    std::size_t consumed = 0;
    for (;;) {
      std::size_t eol = consumed;
      while (eol < filled && buffer[eol] != '\n') ++eol;
      if (eol == filled) break;  // incomplete line: read more
      const char* p = buffer + consumed;
      const char* const end = buffer + eol;
      consumed = eol + 1;
      std::uintptr_t low = 0;
      std::uintptr_t high = 0;
      if (!parse_hex(p, end, low) || p == end || *p++ != '-' || !parse_hex(p, end, high) || p == end || *p++ != ' ' ||
          end - p < 4) {
        continue;
      }
      if (!visit(low, high, p)) {
        stopped = true;
        break;
      }
    }
    if (consumed == 0 && filled == sizeof buffer) break;  // a line longer than the buffer: give up
    for (std::size_t i = consumed; i < filled; ++i) buffer[i - consumed] = buffer[i];
    filled -= consumed;
  }
  close(fd);
  return complete || stopped;
}

// Checks that [first, last] is covered without gaps by mappings that allow writing.
bool writable_by_maps(std::uintptr_t first, std::uintptr_t last) {
  std::uintptr_t cursor = first;  // first byte not yet shown to be writable
  bool result = false;
  walk_maps([&](std::uintptr_t low, std::uintptr_t high, const char* perms) {
    if (high <= cursor) return true;                    // entirely below what is still to be checked
    if (low > cursor || perms[1] != 'w') return false;  // a gap, or a mapping without write access
    if (high - 1 >= last) {
      result = true;
      return false;
    }
    cursor = high;
    return true;
  });
  return result;
}

// mprotect of every page that [address, address + size) touches.
bool protect_pages(void* address, std::size_t size, int prot) {
  const std::uintptr_t page = page_size();
  const auto begin = reinterpret_cast<std::uintptr_t>(address);
  if (begin == 0 || size == 0 || size - 1 > UINTPTR_MAX - begin) return false;
  const std::uintptr_t first_page = align_down(begin, page);
  const std::uintptr_t last_page = align_down(begin + (size - 1), page);
  return mprotect(reinterpret_cast<void*>(first_page), last_page - first_page + page, prot) == 0;
}

}  // namespace

std::size_t page_size() noexcept {
  static const std::size_t size = [] {
    const long value = sysconf(_SC_PAGESIZE);
    return value > 0 ? static_cast<std::size_t>(value) : std::size_t{4096};
  }();
  return size;
}

bool is_readable(const void* address, std::size_t size) noexcept {
  std::uintptr_t first = 0;
  std::uintptr_t last = 0;
  if (!range_of(address, size, first, last)) return false;
  if (size == 0) return true;
  const std::uintptr_t page = page_size();
  if (!g_vm_readv_unusable.load(std::memory_order_relaxed)) {
    const int verdict = readable_by_kernel(first, last, page);
    if (verdict >= 0) return verdict == 1;
    g_vm_readv_unusable.store(true, std::memory_order_relaxed);
  }
  return readable_by_touching(first, last, page);
}

bool is_writable(const void* address, std::size_t size) noexcept {
  std::uintptr_t first = 0;
  std::uintptr_t last = 0;
  if (!range_of(address, size, first, last)) return false;
  if (size == 0) return true;
  return writable_by_maps(first, last);
}

bool protect(void* address, std::size_t size, Protection protection) noexcept {
  return protect_pages(address, size, to_prot(protection));
}

bool query_protection(const void* address, NativeProtection& protection) noexcept {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  bool found = false;
  walk_maps([&](std::uintptr_t low, std::uintptr_t high, const char* perms) {
    if (high <= at) return true;
    if (low <= at) {
      protection =
          (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0) | (perms[2] == 'x' ? PROT_EXEC : 0);
      found = true;
    }
    return false;
  });
  return found;
}

bool change_protection(void* address, std::size_t size, Protection protection, NativeProtection& previous) noexcept {
  NativeProtection before = 0;
  if (size == 0 || !query_protection(address, before)) return false;
  if (!protect(address, size, protection)) return false;
  previous = before;
  return true;
}

bool restore_protection(void* address, std::size_t size, NativeProtection previous) noexcept {
  return protect_pages(address, size, static_cast<int>(previous));
}

void* reserve_pages(std::size_t size) noexcept {
  const std::size_t length = round_up_pages(size);
  if (length == 0) return nullptr;
  void* const pages = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : pages;
}

void release_pages(void* address, std::size_t size) noexcept {
  const std::size_t length = round_up_pages(size);
  if (address == nullptr || length == 0) return;
  munmap(address, length);
}

}  // namespace platform
