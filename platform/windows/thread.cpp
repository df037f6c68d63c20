// Thread ids and names on Windows.

#include "platform/thread.h"

#include <windows.h>

#include <chrono>
#include <cstring>

#include "platform/text.h"

namespace platform {
namespace {

// SetThreadDescription came with Windows 10 1607 and is missing from older import libraries: it
// is looked up at run time, and naming a thread is simply skipped where it does not exist.
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

SetThreadDescriptionFn set_thread_description() noexcept {
  static const SetThreadDescriptionFn fn = [] {
    for (const wchar_t* module : {L"kernelbase.dll", L"kernel32.dll"}) {
      if (HMODULE m = GetModuleHandleW(module)) {
        if (FARPROC p = GetProcAddress(m, "SetThreadDescription"))
          return reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void*>(p));
      }
    }
    return SetThreadDescriptionFn{nullptr};
  }();
  return fn;
}

}  // namespace

std::uint32_t current_thread_id() noexcept { return static_cast<std::uint32_t>(GetCurrentThreadId()); }

void set_current_thread_name(const char* name) noexcept {
  if (name == nullptr) return;
  const SetThreadDescriptionFn fn = set_thread_description();
  if (fn == nullptr) return;
  try {
    // At most 15 characters, as on Linux (cut at a character boundary of the wide text).
    std::u16string wide = utf8_to_utf16(std::string_view(name, std::strlen(name)));
    std::size_t kept = 0;
    for (std::size_t characters = 0; kept < wide.size() && characters < 15; ++characters) {
      const char16_t unit = wide[kept];
      kept += (unit >= 0xD800 && unit <= 0xDBFF && kept + 1 < wide.size()) ? 2 : 1;
    }
    wide.resize(kept);
    const std::wstring text(wide.begin(), wide.end());
    (void)SUCCEEDED(fn(GetCurrentThread(), text.c_str()));
  } catch (...) {
    // Out of memory: the thread keeps its old name.
  }
}

void sleep_at_least(std::chrono::nanoseconds duration) noexcept {
  using namespace std::chrono;
  const auto until = steady_clock::now() + duration;
  for (;;) {
    const auto left = duration_cast<microseconds>(until - steady_clock::now()).count();
    if (left <= 0) return;
    // Sleep counts whole milliseconds: a part of one is rounded up, so a short wait is a wait.
    Sleep(static_cast<DWORD>((left + 999) / 1000));
  }
}

}  // namespace platform
