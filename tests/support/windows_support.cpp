// The Windows side of the tests' support code (declared in child_process.h, loaded_library.h,
// memory_map.h, native_path.h and process_memory.h). It lives apart from those headers so that
// <windows.h>, whose TCHAR is not the host interface's, never meets the host's headers.
#include <windows.h>
// after windows.h
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/loaded_library.h"
#include "support/memory_map.h"
#include "support/native_path.h"
#include "support/process_memory.h"
#include "support/wine.h"

namespace testsupport {
namespace {

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::wstring lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

// One argument as the C runtime's command-line parser reads it back.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    out.append(*it == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    out.push_back(*it);
  }
  out.push_back(L'"');
  return out;
}

// This process's environment with the changes, as CreateProcessW takes it.
std::wstring environment_block(const EnvironmentChanges& changes) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : changes) {
    const std::wstring key = wide(name) + L"=";
    std::erase_if(entries, [&](const std::wstring& e) {
      return e.size() >= key.size() && CompareStringOrdinal(e.c_str(), static_cast<int>(key.size()), key.c_str(),
                                                            static_cast<int>(key.size()), TRUE) == CSTR_EQUAL;
    });
    if (value) entries.push_back(key + wide(*value));
  }
  std::wstring out;
  for (const auto& e : entries) {
    out += e;
    out.push_back(L'\0');
  }
  out.push_back(L'\0');
  return out;
}

}  // namespace

// Paths (native_path.h). A path that starts with a single '/' is a Linux path: its DOS form comes
// from Wine's wine_get_dos_file_name where Wine provides it (it knows every drive mapping), else
// from Z:, Wine's default drive for the Linux root.
std::filesystem::path native_path(const std::string& path) {
  if (path.size() < 2 || path[0] != '/' || path[1] == '/') return std::filesystem::path(path);
  using DosName = WCHAR*(__cdecl*)(const char*);
  static const DosName dos_name = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC f = kernel ? GetProcAddress(kernel, "wine_get_dos_file_name") : nullptr;
    return reinterpret_cast<DosName>(reinterpret_cast<void*>(f));
  }();
  if (dos_name) {
    if (WCHAR* dos = dos_name(path.c_str())) {
      std::filesystem::path out{std::wstring(dos)};
      HeapFree(GetProcessHeap(), 0, dos);
      return out;
    }
  }
  std::string mapped = "Z:" + path;
  std::replace(mapped.begin(), mapped.end(), '/', '\\');
  return std::filesystem::path(mapped);
}

namespace windows {

// Processes (child_process.h).
Spawned spawn(const std::vector<std::string>& argv, const std::string& working_directory,
              const EnvironmentChanges& environment) {
  Spawned out;
  if (argv.empty()) return out;
  const std::wstring program = native_path(argv[0]).wstring();
  std::wstring command_line = quoted(program);
  for (std::size_t i = 1; i < argv.size(); ++i) command_line += L" " + quoted(wide(argv[i]));

  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return out;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE nothing =
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION info{};
  std::wstring block;
  // A console of its own, without a window, for the Ctrl-C that asks it to end.
  DWORD flags = CREATE_NO_WINDOW;
  if (!environment.empty()) {
    block = environment_block(environment);
    flags |= CREATE_UNICODE_ENVIRONMENT;
  }
  const std::wstring directory = wide(working_directory);
  if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                     block.empty() ? nullptr : block.data(), directory.empty() ? nullptr : directory.c_str(), &startup,
                     &info)) {
    CloseHandle(info.hThread);
    out.process = info.hProcess;
    out.id = info.dwProcessId;
  }
  // The program holds the writing end now (and whatever it lets inherit it).
  CloseHandle(write_end);
  if (nothing != INVALID_HANDLE_VALUE) CloseHandle(nothing);
  out.output = read_end;
  return out;
}

// The pipe is looked at rather than read blindly, so that the output can end with the program
// even while another process still holds a writing end.
std::size_t read_output(void* output, void* process, char* buffer, std::size_t size) {
  const HANDLE pipe = static_cast<HANDLE>(output);
  for (bool exited = process == nullptr;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return 0;  // no writer left
    if (available > 0) {
      DWORD n = 0;
      const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(available, size));
      return ReadFile(pipe, buffer, wanted, &n, nullptr) ? n : 0;
    }
    // Everything the program wrote before it exited was in the pipe when it exited.
    if (exited) return 0;
    exited = WaitForSingleObject(static_cast<HANDLE>(process), 1) == WAIT_OBJECT_0;
  }
}

void close_handle(void* handle) { CloseHandle(static_cast<HANDLE>(handle)); }

bool wait_process(void* process, std::chrono::milliseconds deadline, int& status) {
  if (WaitForSingleObject(static_cast<HANDLE>(process), static_cast<DWORD>(deadline.count())) != WAIT_OBJECT_0)
    return false;
  DWORD code = 0;
  GetExitCodeProcess(static_cast<HANDLE>(process), &code);
  status = static_cast<int>(code);
  return true;
}

void raise_ctrl_c(unsigned long process_id, const std::string& sender) {
  std::wstring command_line = quoted(native_path(sender).wstring()) + L" " + std::to_wstring(process_id);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                      &startup, &info))
    return;
  CloseHandle(info.hThread);
  WaitForSingleObject(info.hProcess, 60000);
  CloseHandle(info.hProcess);
}

void kill_process(void* process) {
  TerminateProcess(static_cast<HANDLE>(process), 137);
  WaitForSingleObject(static_cast<HANDLE>(process), INFINITE);
}

// Libraries (loaded_library.h).
void* load_library(const std::string& path) { return LoadLibraryW(native_path(path).wstring().c_str()); }

void* loaded_library(const std::string& path) {
  HMODULE module = nullptr;
  GetModuleHandleExW(0, native_path(path).wstring().c_str(), &module);
  return module;
}

void* library_symbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void free_library(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

// Wine's ntdll has an export of its own that names its version.
bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The loader knows a module of that path, or an image region of the address space was mapped from
// a file of that name (the system names image files by device path, so the file's name is
// compared, without case).
bool library_mapped(const std::string& path) {
  const std::filesystem::path native = native_path(path);
  HMODULE module = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, native.wstring().c_str(), &module)) return true;
  const std::wstring name = lower(native.filename().wstring());
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  auto* at = static_cast<char*>(system.lpMinimumApplicationAddress);
  MEMORY_BASIC_INFORMATION region;
  while (at < static_cast<char*>(system.lpMaximumApplicationAddress) && VirtualQuery(at, &region, sizeof region)) {
    if (region.State != MEM_FREE && region.Type == MEM_IMAGE) {
      wchar_t file[MAX_PATH * 2];
      const DWORD n = GetMappedFileNameW(GetCurrentProcess(), region.BaseAddress, file, MAX_PATH * 2);
      if (n > name.size()) {
        const std::wstring mapped = lower(std::wstring(file, n));
        const wchar_t before = mapped[mapped.size() - name.size() - 1];
        if (mapped.compare(mapped.size() - name.size(), name.size(), name) == 0 && (before == L'\\' || before == L'/'))
          return true;
      }
    }
    at = static_cast<char*>(region.BaseAddress) + region.RegionSize;
  }
  return false;
}

// Memory and threads (process_memory.h).
namespace {
PROCESS_MEMORY_COUNTERS memory_counters() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters;
}
}  // namespace

long working_set_kib() { return static_cast<long>(memory_counters().WorkingSetSize / 1024); }
long peak_working_set_kib() { return static_cast<long>(memory_counters().PeakWorkingSetSize / 1024); }

int worker_threads() {
  // GetThreadDescription came with Windows 10 1607 and is missing from older import libraries.
  using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  static const GetThreadDescriptionFn describe = [] {
    for (const wchar_t* name : {L"kernelbase.dll", L"kernel32.dll"})
      if (HMODULE m = GetModuleHandleW(name))
        if (FARPROC f = GetProcAddress(m, "GetThreadDescription"))
          return reinterpret_cast<GetThreadDescriptionFn>(reinterpret_cast<void*>(f));
    return GetThreadDescriptionFn{nullptr};
  }();
  if (!describe) return -1;
  const DWORD self = GetCurrentProcessId();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != self) continue;
    HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
    if (!thread) continue;
    PWSTR name = nullptr;
    if (SUCCEEDED(describe(thread, &name)) && name) {
      count += std::wcsncmp(name, L"ostrel-", 7) == 0;
      LocalFree(name);
    }
    CloseHandle(thread);
  }
  CloseHandle(snapshot);
  return count;
}

}  // namespace windows

// Memory maps (memory_map.h).
std::vector<CodeRange> program_code() {
  std::vector<CodeRange> out;
  const auto* image = reinterpret_cast<const std::uint8_t*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section)
    if (section->Characteristics & IMAGE_SCN_MEM_EXECUTE)
      out.push_back({image + section->VirtualAddress, section->Misc.VirtualSize});
  std::sort(out.begin(), out.end(), [](const CodeRange& a, const CodeRange& b) { return a.begin < b.begin; });
  return out;
}

std::string permissions_of(const void* address) {
  MEMORY_BASIC_INFORMATION region;
  if (!VirtualQuery(address, &region, sizeof region) || region.State != MEM_COMMIT) return "unmapped";
  std::string letters;
  switch (region.Protect & 0xFF) {
    case PAGE_NOACCESS:
      letters = "---";
      break;
    case PAGE_READONLY:
      letters = "r--";
      break;
    case PAGE_READWRITE:
      letters = "rw-";
      break;
    case PAGE_WRITECOPY:
      letters = "rc-";
      break;
    case PAGE_EXECUTE:
      letters = "--x";
      break;
    case PAGE_EXECUTE_READ:
      letters = "r-x";
      break;
    case PAGE_EXECUTE_READWRITE:
      letters = "rwx";
      break;
    case PAGE_EXECUTE_WRITECOPY:
      letters = "rcx";
      break;
    default:
      letters = "???";
      break;
  }
  return letters + (region.Type == MEM_MAPPED ? "s" : "p");
}

}  // namespace testsupport
