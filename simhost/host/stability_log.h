#pragma once
// The host's stability log: every record of Seh::LogStabilityError, kept in memory and, when a
// file is set, appended to it as one JSON object per line.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace simhost {

struct StabilityRecord {
  std::wstring code;
  std::wstring category;
  std::wstring operation;
  std::wstring message;
  std::uint32_t fault_code = 0;
  std::uint64_t number = 0;
  std::wstring context;
  std::uint32_t thread_id = 0;
};

std::vector<StabilityRecord> stability_records();
std::size_t count_stability_records(std::wstring_view code);
void clear_stability_records();
// Appends later records to this file (empty path: memory only). False when it cannot be opened.
bool set_stability_file(const std::filesystem::path& path);
// One record as the JSON line written to the file (without the line feed).
std::string stability_record_json(const StabilityRecord& record);

}  // namespace simhost
