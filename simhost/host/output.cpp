/*
 * Sends log lines to a shared list of devices and implements the devices that print, append to a
 * file or keep lines in memory. Output::emit first sends what the fault filter has parked in a
 * fixed table, then copies the list under a shared lock and calls the devices one after another on
 * the sender's thread. ScopedDefaultDevices swaps that list under the exclusive lock. The devices
 * write under their own mutex, so lines from several threads do not mix.
 */
#include <fmt/format.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

#include "platform/mutex.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "simhost/host/devices.h"

namespace {
std::shared_mutex& devices_mutex() {
  static std::shared_mutex m;
  return m;
}
std::vector<OutputDevice*>& devices() {
  static std::vector<OutputDevice*> list;
  return list;
}
}  // namespace

OutputDevice::~OutputDevice() = default;

std::vector<OutputDevice*>& DefaultTargets::get_default_devices_ref() { return devices(); }

void Output::emit(int level, std::wstring text) {
  simhost::flush_filter_lines();
  // The list is copied so that no lock is held while devices run: a line may be sent from a
  // guarded call that never returns normally.
  std::vector<OutputDevice*> targets;
  {
    std::shared_lock lock(devices_mutex());
    targets = devices();
  }
  if (targets.empty()) throw std::runtime_error("Output: no default output device");
  for (OutputDevice* device : targets) device->receive(text, level);
}

namespace simhost {

namespace {

// Lines noted by the fault filter, waiting to be logged. A slot is claimed with one atomic
// exchange and filled with plain stores: all a signal handler may do.
struct FilterLine {
  std::atomic<int> state{0};  // 0 free, 1 being written, 2 ready, 3 being sent
  wchar_t category[48];
  wchar_t operation[48];
  std::uint32_t code;
  const void* address;
};
FilterLine g_filter_lines[16];
// A hint that spares a walk over the table. It is raised after the slot turns ready, so a quick
// flusher can subtract first and bring it to -1 for a moment; the test is for zero, and the slot
// states decide what is sent.
std::atomic<int> g_filter_lines_ready{0};

// Keeps at most 47 characters and a terminator, so a name of 60 loses its last 13. A null input
// gives an empty string.
void copy_bounded(wchar_t (&out)[48], const wchar_t* in) {
  std::size_t i = 0;
  for (; in && in[i] && i + 1 < 48; ++i) out[i] = in[i];
  out[i] = 0;
}

}  // namespace

void note_filter_line(const wchar_t* category, const wchar_t* operation, std::uint32_t code, const void* address) {
  for (auto& line : g_filter_lines) {
    // Set afresh for each slot, because a failed exchange overwrites it with the state it found.
    int expected = 0;
    if (!line.state.compare_exchange_strong(expected, 1)) continue;
    copy_bounded(line.category, category ? category : L"?");
    copy_bounded(line.operation, operation ? operation : L"?");
    line.code = code;
    line.address = address;
    // Stored after the fields are filled: state 2 lets another thread read them.
    line.state.store(2);
    g_filter_lines_ready.fetch_add(1);
    return;
  }
  // Sixteen faults nobody has logged yet: further lines are dropped, the codes are still kept.
}

void flush_filter_lines() {
  if (g_filter_lines_ready.load(std::memory_order_relaxed) == 0) return;
  std::vector<OutputDevice*> targets;
  {
    std::shared_lock lock(devices_mutex());
    targets = devices();
  }
  for (auto& line : g_filter_lines) {
    int ready = 2;
    if (!line.state.compare_exchange_strong(ready, 3)) continue;  // another thread sends it
    // Formatted into a string of its own before the slot is freed, since a new fault may overwrite
    // the fields as soon as the state is 0. Code 11 prints as 0x0000000B.
    const std::wstring text = fmt::format(L"[Seh] {}::{} caught exception 0x{:08X} at {}\n", line.category,
                                          line.operation, line.code, fmt::ptr(line.address));
    line.state.store(0);
    g_filter_lines_ready.fetch_sub(1);
    for (OutputDevice* device : targets) device->receive(text, LogLevel::Error);
  }
}

ScopedDefaultDevices::ScopedDefaultDevices(std::vector<OutputDevice*> list) {
  std::unique_lock lock(devices_mutex());
  previous_ = std::move(devices());
  devices() = std::move(list);
}

// Puts back the list found at construction, so nested scopes must end in reverse order. An emit
// already under way works on its copy and may still reach the replaced devices.
ScopedDefaultDevices::~ScopedDefaultDevices() {
  std::unique_lock lock(devices_mutex());
  devices() = std::move(previous_);
}

void ConsoleDevice::receive(std::wstring_view text, int level) {
  std::string line = platform::to_narrow(text);
  platform::MutexLock lock(mutex_);
  const char* colour = nullptr;
  if (colour_) colour = level >= LogLevel::Error ? "\x1b[31m" : level >= LogLevel::Warning ? "\x1b[33m" : nullptr;
  if (colour) {
    // Line breaks stay outside the colour: "fail\r\n" has six characters, a body of four, and the
    // reset code goes before the "\r".
    std::size_t body = line.size();
    while (body > 0 && (line[body - 1] == '\n' || line[body - 1] == '\r')) --body;
    std::fputs(colour, stream_);
    std::fwrite(line.data(), 1, body, stream_);
    std::fputs("\x1b[0m", stream_);
    std::fwrite(line.data() + body, 1, line.size() - body, stream_);
  } else {
    std::fwrite(line.data(), 1, line.size(), stream_);
  }
  std::fflush(stream_);
}

std::FILE* open_for_append(const std::filesystem::path& path) {
#if defined(_WIN32)
  return _wfopen(path.c_str(), L"ab");
#else
  return std::fopen(path.c_str(), "ab");
#endif
}

// A failed open leaves file_ null, and receive then drops its lines without an error.
FileDevice::FileDevice(const std::filesystem::path& path) { file_ = open_for_append(path); }

FileDevice::~FileDevice() {
  if (file_) std::fclose(file_);
}

void FileDevice::receive(std::wstring_view text, int) {
  if (!file_) return;
  std::string line = platform::to_narrow(text);
  platform::MutexLock lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

void CaptureDevice::receive(std::wstring_view text, int level) {
  platform::MutexLock lock(mutex_);
  lines_.push_back({std::wstring(text), level, platform::current_thread_id()});
}

std::vector<CapturedLine> CaptureDevice::lines() const {
  platform::MutexLock lock(mutex_);
  return lines_;
}

// The search is case-sensitive, and an empty fragment matches every line.
std::vector<CapturedLine> CaptureDevice::matching(std::string_view fragment) const {
  std::wstring wide = platform::to_wide(fragment);
  std::vector<CapturedLine> out;
  platform::MutexLock lock(mutex_);
  for (const auto& l : lines_)
    if (l.text.find(wide) != std::wstring::npos) out.push_back(l);
  return out;
}

std::string CaptureDevice::text() const {
  platform::MutexLock lock(mutex_);
  std::string out;
  for (const auto& l : lines_) out += platform::to_narrow(l.text);
  return out;
}

void CaptureDevice::clear() {
  platform::MutexLock lock(mutex_);
  lines_.clear();
}

}  // namespace simhost
