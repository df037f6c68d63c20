// Files on Windows: UTF-16 paths through CreateFileW, the kind of a file from its handle
// (GetFileType, GetFileInformationByHandle), and ReplaceFileW (MoveFileExW where there is nothing
// to replace yet) for the replacement in one step.
#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <random>
#include <utility>

#include "platform/text.h"

namespace platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A pipe's server must not act under our identity.
constexpr DWORD kOpenFlags = FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS;
// ReadFile and WriteFile count in DWORDs: larger transfers go in pieces.
constexpr std::size_t kMaxTransfer = 1u << 30;

HANDLE handle_of(const File& file) { return reinterpret_cast<HANDLE>(file.native()); }

File adopt(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? File() : File::adopt(reinterpret_cast<std::intptr_t>(handle));
}

// A name in the pipe namespace. Opening one, even only to look at it, connects to the pipe's
// server and takes up one of its instances, so such a path is only ever opened to be written.
bool is_pipe_path(const std::filesystem::path& path) {
  std::wstring text = path.native();
  std::replace(text.begin(), text.end(), L'/', L'\\');
  if (text.size() < 9 || text[0] != L'\\' || text[1] != L'\\' || (text[2] != L'.' && text[2] != L'?') ||
      text[3] != L'\\')
    return false;
  return _wcsnicmp(text.c_str() + 4, L"pipe\\", 5) == 0;
}

// A name for a file beside the target that nothing else uses.
std::wstring temporary_name(const std::filesystem::path& target) {
  static std::atomic<std::uint64_t> counter{std::random_device{}()};
  wchar_t suffix[40];
  std::swprintf(suffix, sizeof suffix / sizeof suffix[0], L".%lu-%016llx.tmp",
                static_cast<unsigned long>(GetCurrentProcessId()),
                static_cast<unsigned long long>(counter.fetch_add(0x9E3779B97F4A7C15ull)));
  return target.native() + suffix;
}

// The kind of an open file.
FileKind kind_of(HANDLE handle) {
  if (GetFileType(handle) != FILE_TYPE_DISK) return FileKind::other;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return FileKind::other;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::directory : FileKind::regular;
}

// Opens a path only to look at it (directories included), links followed.
File open_to_look(const std::filesystem::path& path) {
  return adopt(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr));
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view utf8) { return std::filesystem::path(to_wide(utf8)); }

std::filesystem::path path_from_wide(std::wstring_view wide) { return std::filesystem::path(std::wstring(wide)); }

std::string path_to_utf8(const std::filesystem::path& path) { return to_narrow(path.native()); }

File::~File() {
  if (handle_ != kClosed) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != kClosed) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, kClosed);
  }
  return *this;
}

File File::adopt(std::intptr_t handle) {
  File file;
  if (handle != kClosed && handle != 0) file.handle_ = handle;
  return file;
}

std::int64_t File::read(char* buffer, std::size_t size) {
  DWORD got = 0;
  const DWORD wanted = static_cast<DWORD>(std::min(size, kMaxTransfer));
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, wanted, &got, nullptr)) return -1;
  return got;
}

bool File::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer));
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(), piece, &written, nullptr) || written == 0)
      return false;
    bytes.remove_prefix(written);
  }
  return true;
}

bool File::close() {
  const HANDLE handle = reinterpret_cast<HANDLE>(std::exchange(handle_, kClosed));
  return CloseHandle(handle) != 0;
}

File open_regular_file(const std::filesystem::path& path, std::uint64_t& size) {
  // Opening a pipe never waits: without a free instance of its server it fails at once. A
  // directory does not open without FILE_FLAG_BACKUP_SEMANTICS.
  File file = adopt(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, kOpenFlags, nullptr));
  if (!file.is_open()) return file;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle_of(file)) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle_of(file), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return {};
  size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return file;
}

FileKind file_kind(const std::filesystem::path& path) {
  if (is_pipe_path(path)) return FileKind::other;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
        error == ERROR_BAD_NETPATH)
      return FileKind::missing;
  }
  // Devices (NUL, CON, COM1) have names that look like files: only the handle tells.
  File file = open_to_look(path);
  if (file.is_open()) return kind_of(handle_of(file));
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::missing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::directory : FileKind::regular;
}

std::filesystem::path follow_link(const std::filesystem::path& path) {
  if (is_pipe_path(path)) return path;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
  File file = open_to_look(path);
  if (!file.is_open()) return path;
  std::wstring resolved(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(handle_of(file), resolved.data(), static_cast<DWORD>(resolved.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return path;
    if (n < resolved.size()) {
      resolved.resize(n);
      return std::filesystem::path(std::move(resolved));
    }
    resolved.assign(n, L'\0');
  }
}

File open_in_place(const std::filesystem::path& path, bool truncate) {
  return adopt(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           truncate ? TRUNCATE_EXISTING : OPEN_EXISTING, kOpenFlags, nullptr));
}

File create_beside(const std::filesystem::path& target, std::filesystem::path& created, bool& refused) {
  refused = false;
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::wstring temp = temporary_name(target);
    // Nobody else opens it while it is written; its permissions are the directory's until
    // ReplaceFileW gives it those of the file it replaces.
    File file = adopt(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.is_open()) {
      created = std::filesystem::path(std::move(temp));
      return file;
    }
    error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  refused = error == ERROR_ACCESS_DENIED;
  return {};
}

bool replace_file(const std::filesystem::path& replacement, const std::filesystem::path& target) {
  // ReplaceFileW keeps the replaced file's attributes and permissions. It is given a name of ours
  // for the old file: without one, Wine's ReplaceFileW leaves an empty file of its own behind when
  // it fails.
  const std::wstring old_file = temporary_name(target);
  if (ReplaceFileW(target.c_str(), replacement.c_str(), old_file.c_str(),
                   REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr)) {
    DeleteFileW(old_file.c_str());
    return true;
  }
  const DWORD error = GetLastError();
  // Nothing to replace yet, or the old file already moved aside: a move puts the new one in place.
  if (MoveFileExW(replacement.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) DeleteFileW(old_file.c_str());
    return true;
  }
  // The old file was moved aside but the new one could not take its place: the old one goes back.
  if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
    MoveFileExW(old_file.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
  return false;
}

File create_file(const std::filesystem::path& path) {
  return adopt(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr));
}

bool remove_file(const std::filesystem::path& path) {
  if (DeleteFileW(path.c_str())) return true;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace platform
