#include "simhost/host/mods_watcher.h"

#include <algorithm>
#include <system_error>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace simhost {
namespace {

constexpr double kLookEveryMs = 200.0;
constexpr std::size_t kChangesNamed = 4;

// What the plug-in loads: scripts and a mod's package list. Files the mods write themselves (data,
// downloads, logs) are not watched, or every load would start the next one.
bool is_watched(const fs::path& path) {
  const fs::path extension = path.extension();
  return extension == ".js" || extension == ".mjs" || path.filename() == "package.json";
}

}  // namespace

ModsWatcher::ModsWatcher(fs::path root, double quiet_ms) : root_(std::move(root)), quiet_ms_(quiet_ms) {
  reloaded_ = scan();
  latest_ = reloaded_;
}

ModsWatcher::Snapshot ModsWatcher::scan() const {
  Snapshot snapshot;
  const auto look_at = [&](const fs::path& path) {
    std::error_code status;
    Seen seen;
    seen.written = fs::last_write_time(path, status);
    if (status) return;
    seen.size = fs::file_size(path, status);
    if (status) return;
    std::string relative = platform::path_to_utf8(path.lexically_relative(root_));
    std::replace(relative.begin(), relative.end(), '\\', '/');
    snapshot.emplace(std::move(relative), seen);
  };
  std::error_code ec;
  fs::recursive_directory_iterator it(root_, fs::directory_options::skip_permission_denied, ec);
  // A file that goes while it is looked at is simply not seen this time.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code status;
    const fs::path& path = it->path();
    if (it->is_directory(status)) {
      // Installed packages change as a whole, and npm says so in one file.
      if (path.filename() == "node_modules") {
        it.disable_recursion_pending();
        const fs::path lock = path / ".package-lock.json";
        if (fs::is_regular_file(lock, status)) look_at(lock);
      }
      continue;
    }
    if (!it->is_regular_file(status) || !is_watched(path)) continue;
    look_at(path);
  }
  return snapshot;
}

std::optional<std::vector<std::string>> ModsWatcher::poll(double now_ms) {
  if (now_ms - looked_ms_ < kLookEveryMs) return std::nullopt;
  looked_ms_ = now_ms;
  Snapshot now = scan();
  if (now != latest_) {
    latest_ = std::move(now);
    changed_ms_ = now_ms;
    return std::nullopt;
  }
  if (latest_ == reloaded_ || now_ms - changed_ms_ < quiet_ms_) return std::nullopt;
  std::vector<std::string> changes;
  for (const auto& [path, seen] : latest_) {
    const auto before = reloaded_.find(path);
    if (before == reloaded_.end())
      changes.push_back(path + " added");
    else if (!(before->second == seen))
      changes.push_back(path + " changed");
  }
  for (const auto& [path, seen] : reloaded_)
    if (!latest_.count(path)) changes.push_back(path + " removed");
  reloaded_ = latest_;
  return changes;
}

std::string describe_changes(const std::vector<std::string>& changes) {
  std::string text;
  const std::size_t named = changes.size() <= kChangesNamed + 1 ? changes.size() : kChangesNamed;
  for (std::size_t i = 0; i < named; ++i) {
    if (i > 0) text += i + 1 == named && named == changes.size() ? " and " : ", ";
    text += changes[i];
  }
  if (named < changes.size()) text += " and " + std::to_string(changes.size() - named) + " more";
  return text;
}

}  // namespace simhost
