#pragma once
// The runner's console: lines of JavaScript typed on standard input, evaluated one at a time in
// the plug-in's engine through eval_js_code, each printing its value (or its exception) the way a
// browser's console does.
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mutex.h"

namespace simhost {

// Lines handed from the thread that reads them to the host's run loop.
class ConsoleLines {
 public:
  void push(std::string line) EXCLUDES(mutex_);
  // No more lines will come (end of input).
  void close() EXCLUDES(mutex_);
  // The lines pushed since the last take, oldest first.
  std::vector<std::string> take() EXCLUDES(mutex_);
  // Closed, and every line taken.
  bool finished() EXCLUDES(mutex_);

 private:
  platform::Mutex mutex_;
  std::deque<std::string> lines_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;
};

// The source that evaluates one console line in the engine's global scope and prints its value with
// print(), as "<- VALUE" (strings quoted, arrays and objects shown two levels deep), or an exception
// thrown by it as "Uncaught ERROR" with its stack. A line that declares with let, const or class
// runs as a script of its own, so that its names stay for the lines that follow. Empty for a line
// of blanks only (nothing to evaluate).
std::string console_source(std::string_view line);

}  // namespace simhost
