// readFile, writeFile, getModsDirectory, getGameDirectory.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "support/engine_fixture.h"
#include "support/process_memory.h"

using testsupport::CurrentDirectory;
using testsupport::EngineFixture;

namespace {

std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

std::string js_string(const std::filesystem::path& p) {
  std::string out = "'";
  for (char c : p.string()) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// The same from the path's UTF-8 text, for paths with characters outside ASCII.
std::string utf8_js_string(const std::filesystem::path& p) {
  std::string out = "'";
  for (char c : platform::path_to_utf8(p)) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

#if !defined(_WIN32)
// Lowers this process's file size limit while it lives. A write beyond it raises SIGXFSZ, whose
// default action (kept here) ends the process: the plug-in's writes must fail instead (EFBIG), as
// on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &previous_);
    previous_handler_ = std::signal(SIGXFSZ, SIG_DFL);
    rlimit lowered = previous_;
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = nullptr;
};
#endif

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST_F(EngineFixture, WrittenFilesReadBackByteForByte) {
  start_engine();
  const auto file = mods.path() / "data" / "bytes.txt";
  // Embedded NUL, two-, three- and four-byte UTF-8, and line ends that must not be translated.
  EXPECT_EQ(eval("writeFile(" + js_string(file) + ", 'a\\u0000b grüße 日本 😀\\r\\n')"), "true");
  static const char kBytes[] =
      "a\0b gr\xC3\xBC\xC3\x9F"
      "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\r\n";
  EXPECT_EQ(read_bytes(file), std::string(kBytes, sizeof kBytes - 1));
  EXPECT_EQ(eval("readFile(" + js_string(file) + ") === 'a\\u0000b grüße 日本 😀\\r\\n'"), "true");
  EXPECT_EQ(eval("readFile(" + js_string(file) + ").length"), "17");
}

TEST_F(EngineFixture, ReadFileResults) {
  start_engine();
  testsupport::write_file(mods.path() / "empty.txt", "");
  struct Case {
    std::string path;
    const char* result;
  };
  const Case cases[] = {
      {js_string(mods.path() / "empty.txt"), "\"\""},
      {js_string(mods.path() / "missing.txt"), "null"},
      {js_string(mods.path() / "no" / "such" / "dir.txt"), "null"},
      {js_string(mods.path()), "null"},  // a directory
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(eval("JSON.stringify(readFile(" + c.path + "))"), c.result);
  }
  EXPECT_TRUE(logged().empty());
}

TEST_F(EngineFixture, WriteFileCreatesMissingDirectoriesRelativeToTheCurrentDirectory) {
  start_engine();
  CurrentDirectory cwd(mods.path());
  EXPECT_EQ(eval("writeFile('a/b/c.txt', 42)"), "true");
  EXPECT_EQ(read_bytes(mods.path() / "a" / "b" / "c.txt"), "42");
  EXPECT_EQ(eval("writeFile('a/b/c.txt', { toString() { return 'replaced' } })"), "true");
  EXPECT_EQ(read_bytes(mods.path() / "a" / "b" / "c.txt"), "replaced");
}

TEST_F(EngineFixture, WriteFileFailures) {
  start_engine();
  testsupport::write_file(mods.path() / "plain", "x");
  // A directory cannot be opened for writing.
  EXPECT_EQ(eval("writeFile(" + js_string(mods.path()) + ", 'x')"), "false");
  // A parent that is a file cannot be created: a file-system error, logged.
  EXPECT_EQ(eval("writeFile(" + js_string(mods.path() / "plain" / "sub" / "f.txt") + ", 'x')"), "false");
  const auto lines = logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("4 [Ostrel.JavaScript] writeFile exception: ", 0), 0u) << lines[0];
#if !defined(_WIN32)
  // A full disk: the file opens, the bytes do not fit. Nothing may report success.
  EXPECT_EQ(eval("writeFile('/dev/full', 'data that does not fit')"), "false");
#endif
}

TEST_F(EngineFixture, ModsDirectoryWithForwardSlashes) {
  VorlinProgram::get_program().set_directories(L"C:\\Games\\Mods\\", L"/unused");
  start_engine();
  EXPECT_EQ(eval("getModsDirectory()"), "C:/Games/Mods/");
}

TEST_F(EngineFixture, GameDirectoryIsTwoLevelsAboveTheExecutables) {
  struct Case {
    const wchar_t* executable_dir;
    const char* result;
  };
#if defined(_WIN32)
  const char* const drive_path_game = "C:/Game";  // backslashes separate on Windows
#else
  const char* const drive_path_game = "";  // one component on Linux
#endif
  const Case cases[] = {
      {L"/games/Game/Binaries/Win64", "/games/Game"},
      {L"/games/Game/Binaries/Win64/", "/games/Game/Binaries"},  // the trailing separator is an empty last part
      {L"C:\\Game\\Binaries\\Win64", drive_path_game},
      {L"", ""},
  };
  start_engine();
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::to_narrow(c.executable_dir));
    VorlinProgram::get_program().set_directories(mods.path().wstring(), c.executable_dir);
    EXPECT_EQ(eval("getGameDirectory()"), c.result);
  }
}

TEST_F(EngineFixture, HugeFileIsRefusedByTheMemoryLimit) {
  start_engine();
  const auto huge = mods.path() / "huge.bin";
  {
    std::ofstream f(huge, std::ios::binary);
    f.seekp(120 * 1024 * 1024 - 1);
    f.put('x');
  }
  EXPECT_EQ(eval("try { readFile(" + js_string(huge) + "); 'read' } catch (e) { e.name + ': ' + e.message }"),
            "InternalError: out of memory");
  EXPECT_EQ(eval("readFile(" + js_string(huge) + ".replace('huge', 'missing'))"), "null");  // still working
}

#if !defined(_WIN32)  // POSIX limits, permissions, links and special files
TEST_F(EngineFixture, AWriteThatFailsLeavesTheEarlierFileWholeAndNothingElse) {
  start_engine();
  const auto dir = mods.path() / "saves";
  testsupport::write_file(dir / "slot.json", "{\"level\": 3}");
  {
    const FileSizeLimit limit(64 * 1024);
    EXPECT_EQ(eval("writeFile(" + js_string(dir / "slot.json") + ", 'x'.repeat(1 << 20))"), "false");
    EXPECT_EQ(eval("writeFile(" + js_string(dir / "new.json") + ", 'x'.repeat(1 << 20))"), "false");
  }
  EXPECT_EQ(read_bytes(dir / "slot.json"), "{\"level\": 3}");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"slot.json"});
  // Once the data fits, the file is replaced whole.
  EXPECT_EQ(eval("writeFile(" + js_string(dir / "slot.json") + ", '{\"level\": 4}')"), "true");
  EXPECT_EQ(read_bytes(dir / "slot.json"), "{\"level\": 4}");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"slot.json"});
}
#endif

#if !defined(_WIN32)  // POSIX limits, permissions, links and special files
TEST_F(EngineFixture, AReplacedFileKeepsItsPermissionsAndIsReachedThroughItsLinks) {
  start_engine();
  const auto file = mods.path() / "config.ini";
  testsupport::write_file(file, "old");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  std::filesystem::create_symlink(file, mods.path() / "link.ini");
  EXPECT_EQ(eval("writeFile(" + js_string(mods.path() / "link.ini") + ", 'new')"), "true");
  EXPECT_TRUE(std::filesystem::is_symlink(mods.path() / "link.ini"));
  EXPECT_EQ(read_bytes(file), "new");
  EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write |
                                                             std::filesystem::perms::group_read);
}
#endif

TEST_F(EngineFixture, APathWithAZeroByteNamesNoFile) {
  start_engine();
  testsupport::write_file(mods.path() / "a.txt", "secret");
  const std::string dir = js_string(mods.path());
  EXPECT_EQ(eval("readFile(" + dir + " + '/a.txt\\0.evil')"), "null");
  EXPECT_EQ(eval("writeFile(" + dir + " + '/b.txt\\0.evil', 'x')"), "false");
  EXPECT_EQ(names_in(mods.path()), std::vector<std::string>{"a.txt"});
  EXPECT_TRUE(logged().empty());
}

TEST_F(EngineFixture, PathsAreUtf8InScripts) {
  start_engine();
  // The script's text names the file the system shows under the same characters.
  const auto dir = mods.path() / platform::path_from_utf8(
                                     "gr\xC3\xBC\xC3\x9F"
                                     "e");
  const auto file = dir / platform::path_from_utf8("\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.txt");
  const std::string text = utf8_js_string(file);
  EXPECT_EQ(eval("writeFile(" + text + ", 'content')"), "true");
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
  EXPECT_EQ(read_bytes(file), "content");
  EXPECT_EQ(eval("readFile(" + text + ")"), "content");
  EXPECT_EQ(eval("writeFile(" + text + ", 'replaced')"), "true");
  EXPECT_EQ(read_bytes(file), "replaced");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
  EXPECT_TRUE(logged().empty());
}

#if defined(_WIN32)  // Windows attributes, devices and pipes
TEST_F(EngineFixture, AFileThatCannotBeReplacedIsLeftWholeAndNothingElse) {
  start_engine();
  const auto dir = mods.path() / "saves";
  testsupport::write_file(dir / "slot.json", "{\"level\": 3}");
  {
    // Open without leave to delete it, the file cannot be replaced; the new content goes nowhere.
    std::ifstream open_elsewhere(dir / "slot.json", std::ios::binary);
    ASSERT_TRUE(open_elsewhere);
    EXPECT_EQ(eval("writeFile(" + js_string(dir / "slot.json") + ", '{\"level\": 4}')"), "false");
  }
  EXPECT_EQ(read_bytes(dir / "slot.json"), "{\"level\": 3}");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"slot.json"});
  EXPECT_EQ(eval("writeFile(" + js_string(dir / "slot.json") + ", '{\"level\": 4}')"), "true");
  EXPECT_EQ(read_bytes(dir / "slot.json"), "{\"level\": 4}");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"slot.json"});
}

TEST_F(EngineFixture, DevicesAndPipesAreNeitherReadNorReplaced) {
  start_engine();
  CurrentDirectory cwd(mods.path());
  // NUL is the null device in every directory: written where it is, never read as a file.
  EXPECT_EQ(eval("writeFile('NUL', 'discarded')"), "true");
  EXPECT_EQ(eval("JSON.stringify(readFile('NUL'))"), "null");
  // A pipe without a server: nothing waits for one to come.
  EXPECT_EQ(eval("JSON.stringify(readFile('\\\\\\\\.\\\\pipe\\\\ostrel-no-such-pipe'))"), "null");
  EXPECT_EQ(eval("writeFile('//./pipe/ostrel-no-such-pipe', 'x')"), "false");
  EXPECT_TRUE(names_in(mods.path()).empty());
  EXPECT_TRUE(logged().empty());
}
#endif

#if !defined(_WIN32)  // POSIX limits, permissions, links and special files
TEST_F(EngineFixture, ReadFileRefusesWhatIsNotAFileWithoutWaiting) {
  start_engine();
  const auto fifo = mods.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Should the read wait for a writer, one comes after a while and ends it empty-handed.
  std::atomic<bool> finished{false};
  std::thread writer([&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!finished && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (!finished) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  EXPECT_EQ(eval("JSON.stringify(readFile(" + js_string(fifo) + "))"), "null");
  finished = true;
  writer.join();

  // An endless device gives nothing either, and is not read.
  const testsupport::PeakGrowth peak;
  EXPECT_EQ(eval("JSON.stringify(readFile('/dev/zero'))"), "null");
  EXPECT_LT(peak.kib(), 16 * 1024);
  EXPECT_TRUE(logged().empty());
}
#endif

TEST_F(EngineFixture, AFileTooLargeForTheRuntimeIsRefusedBeforeItIsRead) {
  start_engine();
  const auto sparse = mods.path() / "sparse.bin";
  { std::ofstream f(sparse, std::ios::binary); }
  std::filesystem::resize_file(sparse, std::uintmax_t{2} << 30);  // 2 GiB, no blocks on disk
  const testsupport::PeakGrowth peak;
  EXPECT_EQ(eval("try { readFile(" + js_string(sparse) + "); 'read' } catch (e) { e.name + ': ' + e.message }"),
            "InternalError: out of memory");
  EXPECT_LT(peak.kib(), 16 * 1024);
}
