#pragma once
// The ostrel-sim runner as a separate process, watched from outside as a user would watch it (see
// child_process.h): every line it prints is kept with the moment it arrived, the test can wait for
// lines, end the run as Ctrl-C would (SIGTERM on Linux, a console Ctrl-C on Windows) and see how
// long the runner takes to go.
#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"

namespace testsupport {

class RunnerProcess : public ChildProcess {
 public:
  // Starts the runner with the arguments (after "run"). The plug-in under test is the one built
  // beside the runner, or the library named by OSTREL_TEST_PLUGIN (to run the same checks against
  // another build).
  explicit RunnerProcess(const std::vector<std::string>& args, const std::string& working_directory = {})
      : ChildProcess(command(args), working_directory) {}

 private:
  static std::vector<std::string> command(const std::vector<std::string>& args) {
    std::vector<std::string> argv{OSTREL_SIM_PATH, "run"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (const char* plugin = std::getenv("OSTREL_TEST_PLUGIN")) {
      argv.push_back("--plugin");
      argv.push_back(plugin);
    }
    return argv;
  }
};

}  // namespace testsupport
