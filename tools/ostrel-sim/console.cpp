// Kept apart from the runner's main: the system's headers must not meet sdk/ (both name TCHAR).
#include "console.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it builds on.
#include <io.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>

#include "platform/text.h"

namespace ostrel_sim {
namespace {

// Points at the caller's flag, not a copy, and nothing resets it: the flag must outlive the
// handlers. Null until stop_on_interrupt is called.
std::atomic<bool>* g_stop = nullptr;

}  // namespace

std::filesystem::path path_from_utf8(const std::string& text) {
#if defined(_WIN32)
  // Windows reads a narrow string given to a path in the process's code page, which would garble
  // UTF-8 text, so it goes through wide characters.
  return std::filesystem::path(platform::to_wide(text));
#else
  return std::filesystem::path(text);
#endif
}

#if defined(_WIN32)
namespace {

// Links interrupted_run_finished to a close handler that waits. Null until stop_on_interrupt
// creates it.
HANDLE g_run_finished = nullptr;

// The system calls this on a thread of its own while the run goes on, so it touches just the
// atomic flag and the event.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (g_stop) g_stop->store(true);
      // TRUE marks the event as handled. With FALSE the default handler would end the process
      // before the run could stop in order.
      return TRUE;
    case CTRL_CLOSE_EVENT:
      // The system ends the process when this returns: give the run the few seconds the system
      // allows to stop and unload the plug-in first.
      if (g_stop) g_stop->store(true);
      if (g_run_finished) WaitForSingleObject(g_run_finished, 4000);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  std::vector<std::string> out;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide) {
    for (int i = 0; i < count; ++i) out.push_back(platform::to_narrow(wide[i]));
    LocalFree(wide);
  }
  // The narrow arguments are a fallback for when the wide command line could not be split.
  if (out.empty())
    for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

ConsoleSession::ConsoleSession() {
  terminal_ = _isatty(_fileno(stdout)) != 0;
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode fails when output goes to a file or pipe. The saved code page then stays 0,
  // which tells restore to leave it alone.
  if (output != nullptr && output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode)) {
    previous_code_page_ = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    previous_mode_ = mode;
    mode_changed_ = SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  }
  // Lines typed for the console arrive as UTF-8 too.
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode)) {
    previous_input_code_page_ = GetConsoleCP();
    SetConsoleCP(CP_UTF8);
  }
}

ConsoleSession::~ConsoleSession() { restore(); }

void ConsoleSession::restore() {
  std::fflush(stdout);
  if (previous_code_page_ != 0) SetConsoleOutputCP(previous_code_page_);
  if (previous_input_code_page_ != 0) SetConsoleCP(previous_input_code_page_);
  if (mode_changed_) SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), previous_mode_);
  // Forgetting the saved values makes a second call harmless: the destructor after an explicit
  // restore just flushes.
  previous_code_page_ = previous_input_code_page_ = 0;
  mode_changed_ = false;
}

void stop_on_interrupt(std::atomic<bool>& stop) {
  g_stop = &stop;
  // Manual reset, initially unset: once signalled it stays so, and a window closed after the run
  // has ended does not wait. It exists before the handler that uses it is registered.
  g_run_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void interrupted_run_finished() {
  if (g_run_finished) SetEvent(g_run_finished);
}
#else
namespace {

void on_signal(int) {
  // A signal can arrive in the middle of any operation, so the handler does no more than store to
  // the atomic flag.
  if (g_stop) g_stop->store(true);
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv, argv + argc}; }

ConsoleSession::ConsoleSession() { terminal_ = isatty(STDOUT_FILENO) != 0; }

ConsoleSession::~ConsoleSession() { restore(); }

void ConsoleSession::restore() { std::fflush(stdout); }

void stop_on_interrupt(std::atomic<bool>& stop) {
  g_stop = &stop;
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
}

void interrupted_run_finished() {}
#endif

}  // namespace ostrel_sim
