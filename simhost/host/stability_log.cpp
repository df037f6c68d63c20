/*
 * Keeps stability records in one process-wide list and mirrors them to an optional file of JSON
 * lines. Seh::LogStabilityError builds the record and its text first, then takes the mutex once to
 * write the line and store the record, so file and memory hold the same order. Readers get a copy
 * or a count under the same mutex. The fault filter stays off this path: it stores an atomic code
 * and notes a line, which the next LogStabilityError flushes ahead of its own record.
 */
#include "simhost/host/stability_log.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>

#include "platform/mutex.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "sdk/output.h"
#include "sdk/seh.h"
#include "simhost/host/devices.h"

namespace simhost {
namespace {

struct Log {
  platform::Mutex mutex;
  std::vector<StabilityRecord> records GUARDED_BY(mutex);
  std::FILE* file GUARDED_BY(mutex) = nullptr;
};

Log& log() {
  static Log l;
  return l;
}

std::atomic<std::uint32_t> g_last_seh_code{0};

void append_json_string(std::string& out, std::wstring_view text) {
  out += '"';
  for (unsigned char c : platform::to_narrow(text)) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20)
          out += fmt::format("\\u{:04x}", c);
        else
          out += static_cast<char>(c);
    }
  }
  out += '"';
}

}  // namespace

std::string stability_record_json(const StabilityRecord& r) {
  std::string out = "{\"code\":";
  append_json_string(out, r.code);
  out += ",\"category\":";
  append_json_string(out, r.category);
  out += ",\"operation\":";
  append_json_string(out, r.operation);
  out += ",\"message\":";
  append_json_string(out, r.message);
  out += fmt::format(",\"fault_code\":\"0x{:08X}\",\"number\":{},\"context\":", r.fault_code, r.number);
  append_json_string(out, r.context);
  // In the format string "}}" is one literal brace, so thread 7 ends the line with "thread":7}.
  out += fmt::format(",\"thread\":{}}}", r.thread_id);
  return out;
}

std::vector<StabilityRecord> stability_records() {
  auto& l = log();
  platform::MutexLock lock(l.mutex);
  // Returns a copy made under the lock, so callers can walk it while other threads add records.
  return l.records;
}

std::size_t count_stability_records(std::wstring_view code) {
  auto& l = log();
  platform::MutexLock lock(l.mutex);
  std::size_t n = 0;
  for (const auto& r : l.records) n += r.code == code;
  return n;
}

void clear_stability_records() {
  auto& l = log();
  platform::MutexLock lock(l.mutex);
  l.records.clear();
}

bool set_stability_file(const std::filesystem::path& path) {
  auto& l = log();
  platform::MutexLock lock(l.mutex);
  // The old file is closed whatever follows, so an empty path or a failed open leaves the log in
  // memory only.
  if (l.file) std::fclose(l.file);
  l.file = nullptr;
  if (path.empty()) return true;
  l.file = open_for_append(path);
  return l.file != nullptr;
}

}  // namespace simhost

namespace Seh {

void LogStabilityError(std::wstring_view code, std::wstring_view category, std::wstring_view operation,
                       const std::wstring& message, std::uint32_t fault_code, std::uint64_t number,
                       const std::wstring& context) {
  simhost::flush_filter_lines();
  simhost::StabilityRecord r{std::wstring(code),
                             std::wstring(category),
                             std::wstring(operation),
                             message,
                             fault_code,
                             number,
                             context,
                             platform::current_thread_id()};
  std::string line = simhost::stability_record_json(r);
  auto& l = simhost::log();
  platform::MutexLock lock(l.mutex);
  if (l.file) {
    std::fwrite(line.data(), 1, line.size(), l.file);
    std::fputc('\n', l.file);
    // Flushed after each record, so a crash soon afterwards does not lose the line in the stream's
    // buffer.
    std::fflush(l.file);
  }
  l.records.push_back(std::move(r));
}

std::uint32_t GetLastSehCode() { return simhost::g_last_seh_code.load(); }

int FilterAndLog(const wchar_t* category, const wchar_t* operation, std::uint32_t code,
                 const platform::FaultInfo* info) {
  simhost::g_last_seh_code.store(code);
  // On Linux a filter runs inside the fault's signal handler, where nothing may allocate or take
  // a lock the faulting code might hold: the line is only noted here and logged at the next
  // log line or stability record.
  simhost::note_filter_line(category, operation, code, info ? info->address : nullptr);
  return platform::kExecuteHandler;
}

}  // namespace Seh
