// Windows only: raises Ctrl-C on the console of the process whose id is the argument, as a user's
// Ctrl-C in that console would. The tests' ChildProcess gives each program it starts a console of
// its own and runs this to ask it to end: attaching to a console is process-wide, so it is done
// here rather than in the test process. Exit status 0 when the event was raised.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const DWORD process = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10));
  FreeConsole();
  if (!AttachConsole(process)) return 3;
  // The event reaches every process on the console, this one too: it must not end it early.
  SetConsoleCtrlHandler(nullptr, TRUE);
  // Group 0: every process on the console (Windows cannot aim CTRL_C_EVENT at one group, and Wine
  // raises no other event).
  return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) ? 0 : 4;
}
