#pragma once
// Output devices of the simulated host: the console, a log file, and an in-memory capture that
// tests read.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "sdk/output.h"

namespace simhost {

// Writes each line to standard output as UTF-8, exactly as formatted. With colour on, warnings
// are yellow and errors red (ANSI escapes around the text, the line feed kept outside).
class ConsoleDevice final : public OutputDevice {
 public:
  explicit ConsoleDevice(bool colour, std::FILE* stream = stdout) : colour_(colour), stream_(stream) {}
  void receive(std::wstring_view text, int level) EXCLUDES(mutex_) override;

 private:
  platform::Mutex mutex_;  // keeps each line whole on the stream
  bool colour_;
  std::FILE* stream_ PT_GUARDED_BY(mutex_);
};

// Opens a file for appending (created when missing); null when it cannot be opened. The path is
// the system's own (wide on Windows), so any name the system allows works.
std::FILE* open_for_append(const std::filesystem::path& path);

// Appends each line to a file as UTF-8 (no colour).
class FileDevice final : public OutputDevice {
 public:
  explicit FileDevice(const std::filesystem::path& path);
  ~FileDevice() override;
  bool is_open() const { return file_ != nullptr; }
  void receive(std::wstring_view text, int level) EXCLUDES(mutex_) override;

 private:
  platform::Mutex mutex_;  // keeps each line whole in the file
  std::FILE* file_ PT_GUARDED_BY(mutex_) = nullptr;
};

struct CapturedLine {
  std::wstring text;
  int level;
  std::uint32_t thread_id;
};

// Keeps every line in memory, for tests and for the runner's summary.
class CaptureDevice final : public OutputDevice {
 public:
  void receive(std::wstring_view text, int level) EXCLUDES(mutex_) override;
  std::vector<CapturedLine> lines() const EXCLUDES(mutex_);
  // Lines whose text contains the fragment (UTF-8).
  std::vector<CapturedLine> matching(std::string_view fragment) const EXCLUDES(mutex_);
  std::size_t count(std::string_view fragment) const { return matching(fragment).size(); }
  bool contains(std::string_view fragment) const { return count(fragment) != 0; }
  // All captured text, UTF-8, one line after another.
  std::string text() const EXCLUDES(mutex_);
  void clear() EXCLUDES(mutex_);

 private:
  mutable platform::Mutex mutex_;
  std::vector<CapturedLine> lines_ GUARDED_BY(mutex_);
};

// Discards everything (benchmarks of logging paths).
class NullDevice final : public OutputDevice {
 public:
  void receive(std::wstring_view, int) override {}
};

// Replaces the host's default device list for as long as the scope lives (the host sets it up
// once; tests that run without a SimHost use this).
class ScopedDefaultDevices {
 public:
  explicit ScopedDefaultDevices(std::vector<OutputDevice*> devices);
  ~ScopedDefaultDevices();
  ScopedDefaultDevices(const ScopedDefaultDevices&) = delete;
  ScopedDefaultDevices& operator=(const ScopedDefaultDevices&) = delete;

 private:
  std::vector<OutputDevice*> previous_;
};

// The host's fault filter notes its log line (signal-safe) and the next log line or stability
// record sends it.
void note_filter_line(const wchar_t* category, const wchar_t* operation, std::uint32_t code, const void* address);
void flush_filter_lines();

}  // namespace simhost
