/*
 * Carries a line of wide text and its level to the devices in one process-wide list, and
 * implements console, file and in-memory devices. Output::emit copies the list under a shared
 * lock, then calls receive on each device in list order on the caller's thread.
 * ScopedDefaultDevices swaps the list under the exclusive lock and restores the old one when it
 * ends. The list holds bare pointers, so a device must outlive both its time there and any emit
 * still using a copy.
 */
#include <fmt/format.h>

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

#include "platform/text.h"
#include "platform/thread.h"
#include "simhost/devices.h"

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

ScopedDefaultDevices::ScopedDefaultDevices(std::vector<OutputDevice*> list) {
  std::unique_lock lock(devices_mutex());
  previous_ = std::move(devices());
  devices() = std::move(list);
}

// Overwrites whatever list is current, so nested scopes must end in reverse order of creation.
ScopedDefaultDevices::~ScopedDefaultDevices() {
  std::unique_lock lock(devices_mutex());
  devices() = std::move(previous_);
}

void ConsoleDevice::receive(std::wstring_view text, int level) {
  std::string line = platform::to_narrow(text);
  std::lock_guard lock(mutex_);
  const char* colour = nullptr;
  if (colour_) colour = level >= LogLevel::Error ? "\x1b[31m" : level >= LogLevel::Warning ? "\x1b[33m" : nullptr;
  if (colour) {
    // Trailing line breaks stay outside the colour: for "ab\r\n" body is 2, and the break follows
    // the reset sequence.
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

// Appends to existing content. If opening fails, file_ is null and receive drops each line
// silently.
FileDevice::FileDevice(const std::filesystem::path& path) { file_ = std::fopen(path.c_str(), "ab"); }

FileDevice::~FileDevice() {
  if (file_) std::fclose(file_);
}

void FileDevice::receive(std::wstring_view text, int) {
  if (!file_) return;
  std::string line = platform::to_narrow(text);
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

void CaptureDevice::receive(std::wstring_view text, int level) {
  std::lock_guard lock(mutex_);
  // This is the sender's thread id, because emit calls devices directly.
  lines_.push_back({std::wstring(text), level, platform::current_thread_id()});
}

std::vector<CapturedLine> CaptureDevice::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<CapturedLine> CaptureDevice::matching(std::string_view fragment) const {
  std::wstring wide = platform::to_wide(fragment);
  std::vector<CapturedLine> out;
  std::lock_guard lock(mutex_);
  for (const auto& l : lines_)
    if (l.text.find(wide) != std::wstring::npos) out.push_back(l);
  return out;
}

// Adds no separators; line breaks appear only where the captured text has them.
std::string CaptureDevice::text() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& l : lines_) out += platform::to_narrow(l.text);
  return out;
}

void CaptureDevice::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace simhost
