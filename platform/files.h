#pragma once
// Files: reading one whole, writing into one where it is, and putting a new file in the place of
// an old one in one step. Paths are the system's own (std::filesystem::path, UTF-16 on Windows);
// text from scripts is UTF-8 and becomes a path through path_from_utf8, never through a narrow
// string, which Windows would read in its ANSI code page.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// A path from UTF-8 text. Invalid UTF-8 is replaced as to_wide replaces it where the system takes
// UTF-16; where it takes bytes, the bytes are kept as they are.
std::filesystem::path path_from_utf8(std::string_view utf8);
// A path from wide text (see platform/text.h).
std::filesystem::path path_from_wide(std::wstring_view wide);
// The UTF-8 text of a path.
std::string path_to_utf8(const std::filesystem::path& path);

// What a path names.
enum class FileKind {
  missing,    // nothing, or nothing that can be looked at
  regular,    // a file on a disk
  directory,  //
  other,      // a device, a pipe, a socket: written where it is, never replaced
};

// An open file; closed on every way out.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const { return handle_ != kClosed; }
  // Reads up to size bytes: the count read, 0 at the end of the file, -1 on an error.
  std::int64_t read(char* buffer, std::size_t size);
  // Writes every byte; false when one could not be written.
  bool write_all(std::string_view bytes);
  // Closes now; false when closing reported an error (data that never reached the file).
  bool close();

  // The handle of the system (a descriptor on Linux, a HANDLE on Windows), and taking one over.
  std::intptr_t native() const { return handle_; }
  static File adopt(std::intptr_t handle);

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;
};

// Opens a regular file to read it, and gives its present size. Anything else (a directory, a
// pipe, a device) does not open, and is found so without waiting for the other end of a pipe.
File open_regular_file(const std::filesystem::path& path, std::uint64_t& size);

// What the path names, links followed.
FileKind file_kind(const std::filesystem::path& path);

// The file a link leads to, so that a write replaces that file, not the link; the path itself when
// it is no link or the link leads nowhere.
std::filesystem::path follow_link(const std::filesystem::path& path);

// Opens an existing file to write into it where it is (a device, a pipe, or a file that cannot be
// replaced), emptied first when truncate. The open never waits for the other end of a pipe: a pipe
// without a reader does not open. Once open, writes wait for the reader as blocking writes do.
File open_in_place(const std::filesystem::path& path, bool truncate);

// Creates a new, empty file beside target, under a name nothing else uses (given in `created`), to
// take target's place once written (replace_file). Target's permissions carry over to it. When
// none can be created, `refused` tells whether the directory refused a new file for want of
// permission, as opposed to any other failure.
File create_beside(const std::filesystem::path& target, std::filesystem::path& created, bool& refused);

// Puts `replacement` in the place of `target` in one step, so that a reader of target sees either
// the whole old content or the whole new one. False leaves target as it was.
bool replace_file(const std::filesystem::path& replacement, const std::filesystem::path& target);

// Creates a file to write, or empties the one that is there.
File create_file(const std::filesystem::path& path);

// Removes a file (not a directory); true when it is gone.
bool remove_file(const std::filesystem::path& path);

}  // namespace platform
