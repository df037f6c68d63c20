#pragma once
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testsupport {

// A fresh directory under the system's temporary directory, removed with everything in it. Its
// name ends in random letters; a name that is taken is never reused (creating the directory is
// the test of whether it exists), so parallel tests never share one.
class TempDir {
 public:
  TempDir() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937_64 random(seed());
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = "ostrel-test-";
      for (int i = 0; i < 12; ++i) name += kLetters[pick(random)];
      std::error_code ec;
      if (std::filesystem::create_directory(base / name, ec)) {
        path_ = base / name;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);  // as mkdtemp makes it
        return;
      }
      if (ec) throw std::system_error(ec, "cannot create a directory in " + base.string());
    }
    throw std::runtime_error("no free directory name in " + base.string());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The process's current directory is dir for this object's lifetime: a test whose scripts write
// files by relative names writes them in its own directory.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~CurrentDirectory() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
  }
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Writes <mods>/<name>/js/main.js.
inline void write_mod(const std::filesystem::path& mods, const std::string& name, const std::string& main_js) {
  write_file(mods / name / "js" / "main.js", main_js);
}

}  // namespace testsupport
