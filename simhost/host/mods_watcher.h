#pragma once
// Watches a mods directory for saved scripts: what changed since the last reload, once the files
// have been quiet for a while (an editor or a compiler writes several files, and a file in
// several steps). Watched are the files the plug-in loads: scripts (.js, .mjs), package.json and
// the packages installed into a node_modules folder (through npm's .package-lock.json there).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace simhost {

class ModsWatcher {
 public:
  // Takes the directory's present state as the starting point.
  ModsWatcher(std::filesystem::path root, double quiet_ms);

  // Looks at the directory again (at most every few tenths of a second; now_ms is a steady clock).
  // Once something changed and nothing has changed for quiet_ms since, returns what changed, one
  // "PATH changed|added|removed" entry a file (paths relative to the root, '/' between folders),
  // and takes the new state as the starting point.
  std::optional<std::vector<std::string>> poll(double now_ms);

 private:
  struct Seen {
    std::filesystem::file_time_type written;
    std::uintmax_t size = 0;
    bool operator==(const Seen& other) const { return written == other.written && size == other.size; }
  };
  using Snapshot = std::map<std::string, Seen>;

  Snapshot scan() const;

  std::filesystem::path root_;
  double quiet_ms_;
  Snapshot reloaded_;  // the state at the last reload (or at the start)
  Snapshot latest_;    // the state at the last look
  double looked_ms_ = -1e300;
  double changed_ms_ = 0;  // when the latest state was first seen
};

// "a changed, b added and 3 more": the entries of a change, shortened for a log line.
std::string describe_changes(const std::vector<std::string>& changes);

}  // namespace simhost
