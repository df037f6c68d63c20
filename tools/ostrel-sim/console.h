#pragma once
// The runner's terminal: its command line, whether its output is a terminal, and the user's
// interrupt (Ctrl-C).
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel_sim {

// The command line as UTF-8 text, program name first (on Windows read from the wide command line,
// so that any character survives).
std::vector<std::string> utf8_arguments(int argc, char** argv);

// A path given as UTF-8 text.
std::filesystem::path path_from_utf8(const std::string& text);

// Standard output for the run: UTF-8 log lines and, on a terminal, colour escapes shown as colour.
// The terminal is left as it was when the session ends.
class ConsoleSession {
 public:
  ConsoleSession();
  ~ConsoleSession();
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;
  // True when standard output is a terminal.
  bool output_is_terminal() const { return terminal_; }
  // Leaves the terminal as it was (the destructor does it too).
  void restore();

 private:
  bool terminal_ = false;
#if defined(_WIN32)
  unsigned long previous_code_page_ = 0;
  unsigned long previous_input_code_page_ = 0;
  unsigned long previous_mode_ = 0;
  bool mode_changed_ = false;
#endif
};

// Sets stop when the user interrupts the run: SIGINT or SIGTERM on Linux; Ctrl-C, Ctrl-Break or
// closing the console window on Windows. Once for the process.
void stop_on_interrupt(std::atomic<bool>& stop);

// The run is over (the plug-in is unloaded): a close of the console window that waits for it may
// let the process end.
void interrupted_run_finished();

}  // namespace ostrel_sim
