#pragma once
// A program run as a separate process, watched from outside as a user would watch it: every line
// it prints (standard output and standard error together) is kept with the moment it arrived; the
// test can wait for lines, ask the program to end as Ctrl-C would, and see how long it takes to go.
//
// Every wait has a deadline far beyond what a healthy program needs: a frozen program makes the
// test fail (and is killed) instead of hanging it.
//
// Linux: posix_spawn with a pipe, asked to end with SIGTERM.
// Windows: CreateProcessW with a pipe for both outputs. The program gets a console of its own
// without a window (CREATE_NO_WINDOW), and is asked to end with a Ctrl-C on that console, which is
// what a user's Ctrl-C is: a small helper program (OSTREL_CTRL_C_SENDER_PATH, built from
// send_ctrl_c.cpp) attaches to that console and raises CTRL_C_EVENT there. A helper does it
// because attaching is process-wide: the test process keeps its own console, if it has one, and
// never sees the event. CTRL_BREAK_EVENT would reach one process group without a helper, but Wine
// raises only CTRL_C_EVENT, and Windows cannot aim that at one group. Lines end in "\r\n" on a
// Windows console; the '\r' is dropped, so lines compare the same on both systems.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;
#endif

namespace testsupport {

// Changes to the environment the child inherits: a name with a value sets it, a name without one
// removes it.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

#if defined(_WIN32)
// The Windows side, in windows_support.cpp (<windows.h> stays out of the tests, whose host
// interface has a TCHAR of its own). Handles travel as void*.
namespace windows {
struct Spawned {
  void* process = nullptr;  // null when the program could not be started
  unsigned long id = 0;
  void* output = nullptr;  // the reading end of the pipe the program writes to
};
Spawned spawn(const std::vector<std::string>& argv, const std::string& working_directory,
              const EnvironmentChanges& environment);
// Reads what the program wrote; 0 once the output has ended: every writing end is closed, or the
// program has exited and nothing it wrote is left to read. (A process the program started may hold
// the writing end long after the program is gone: under Wine, the desktop process does.)
std::size_t read_output(void* output, void* process, char* buffer, std::size_t size);
void close_handle(void* handle);
// True with the exit status once the process has exited, false when the deadline passed first.
bool wait_process(void* process, std::chrono::milliseconds deadline, int& status);
// Runs the Ctrl-C helper against the process's console and waits for the helper.
void raise_ctrl_c(unsigned long process_id, const std::string& sender);
void kill_process(void* process);
}  // namespace windows
#endif

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;
  struct Line {
    Clock::time_point arrived;
    std::string text;
  };

  // Starts argv[0] (a path, as the build or the test names it) with the other arguments.
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& working_directory = {},
                        const EnvironmentChanges& environment = {}) {
    start(argv, working_directory, environment);
  }

  ~ChildProcess() {
    if (started() && !exited_) kill_now();
    if (reader_.joinable()) reader_.join();
#if defined(_WIN32)
    if (process_) windows::close_handle(process_);
#endif
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const {
#if defined(_WIN32)
    return process_ != nullptr;
#else
    return pid_ > 0;
#endif
  }

  // Waits until the output satisfies the condition; false when the deadline passed or the output
  // ended first.
  bool wait_for(const std::function<bool(const std::vector<Line>&)>& condition,
                std::chrono::seconds deadline = std::chrono::seconds(120)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, Clock::now() + deadline, [&] { return condition(lines_) || ended_; }) &&
           condition(lines_);
  }
  // Waits until count lines containing the fragment have arrived.
  bool wait_for_lines(const std::string& fragment, std::size_t count = 1,
                      std::chrono::seconds deadline = std::chrono::seconds(120)) {
    return wait_for([&](const std::vector<Line>& lines) { return count_in(lines, fragment) >= count; }, deadline);
  }

  // Asks the program to end (as Ctrl-C or a service manager would), and waits for it to exit. The
  // exit status, or -1 when it had not exited by the deadline (it is then killed).
  int terminate(std::chrono::seconds deadline = std::chrono::seconds(60)) {
    terminated_at_ = Clock::now();
    if (!started()) return -1;
    ask_to_end();
    return wait_exit(deadline);
  }
  // Waits for the program to exit by itself: its exit status (128 + the signal's number for a
  // signal on Linux), or -1 when it had not exited by the deadline.
  int wait_exit(std::chrono::seconds deadline = std::chrono::seconds(120)) {
    if (!started()) return -1;
    if (exited_) return status_;
#if defined(_WIN32)
    if (!windows::wait_process(process_, deadline, status_)) return -1;
#else
    const auto end = Clock::now() + deadline;
    int status = 0;
    for (;;) {
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) break;
      if (Clock::now() >= end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
    exited_ = true;
    exited_at_ = Clock::now();
    if (reader_.joinable()) reader_.join();
    return status_;
  }

  // From the request to end to the process's exit.
  double seconds_to_exit() const { return std::chrono::duration<double>(exited_at_ - terminated_at_).count(); }

  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::string text() const {
    std::string out;
    for (const auto& l : lines()) out += l.text + "\n";
    return out;
  }
  std::size_t count(const std::string& fragment) const { return count_in(lines(), fragment); }

  // The lines containing the fragment that arrived after the first line containing after.
  std::vector<Line> lines_after(const std::string& after, const std::string& fragment) const {
    return lines_after_in(lines(), after, fragment);
  }
  static std::vector<Line> lines_after_in(const std::vector<Line>& lines, const std::string& after,
                                          const std::string& fragment) {
    std::vector<Line> out;
    bool seen = false;
    for (const auto& l : lines) {
      if (!seen) {
        seen = l.text.find(after) != std::string::npos;
        continue;
      }
      if (l.text.find(fragment) != std::string::npos) out.push_back(l);
    }
    return out;
  }

  static std::size_t count_in(const std::vector<Line>& lines, const std::string& fragment) {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.text.find(fragment) != std::string::npos;
    return n;
  }

 private:
  // Splits what arrived into lines; false once the output has ended.
  void take(const char* data, std::size_t n) {
    const auto now = Clock::now();
    pending_.append(data, n);
    std::size_t start = 0;
    std::vector<Line> complete;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
      std::size_t stop = end;
#if defined(_WIN32)
      if (stop > start && pending_[stop - 1] == '\r') --stop;
#endif
      complete.push_back({now, pending_.substr(start, stop - start)});
    }
    pending_.erase(0, start);
    if (!complete.empty()) {
      std::lock_guard lock(mutex_);
      for (auto& l : complete) lines_.push_back(std::move(l));
    }
    changed_.notify_all();
  }
  void output_ended() {
    {
      std::lock_guard lock(mutex_);
      if (!pending_.empty()) lines_.push_back({Clock::now(), pending_});
      ended_ = true;
    }
    changed_.notify_all();
  }

#if defined(_WIN32)
  void start(const std::vector<std::string>& argv, const std::string& working_directory,
             const EnvironmentChanges& environment) {
    const windows::Spawned spawned = windows::spawn(argv, working_directory, environment);
    process_ = spawned.process;
    process_id_ = spawned.id;
    if (!spawned.output) return;
    reader_ = std::thread([this, output = spawned.output, process = spawned.process] {
      char buffer[65536];
      for (std::size_t n; (n = windows::read_output(output, process, buffer, sizeof buffer)) > 0;) take(buffer, n);
      windows::close_handle(output);
      output_ended();
    });
  }
  void ask_to_end() { windows::raise_ctrl_c(process_id_, OSTREL_CTRL_C_SENDER_PATH); }
  void kill_now() { windows::kill_process(process_); }

  void* process_ = nullptr;
  unsigned long process_id_ = 0;
#else
  void start(const std::vector<std::string>& argv, const std::string& working_directory,
             const EnvironmentChanges& environment) {
    if (argv.empty()) return;
    std::vector<std::string> argv_text = argv;
    std::vector<char*> args;
    for (auto& a : argv_text) args.push_back(a.data());
    args.push_back(nullptr);

    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      bool changed = false;
      for (const auto& change : environment)
        changed |= std::strncmp(*e, change.first.c_str(), change.first.size()) == 0 && (*e)[change.first.size()] == '=';
      if (!changed) env_text.emplace_back(*e);
    }
    for (const auto& [name, value] : environment)
      if (value) env_text.push_back(name + "=" + *value);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    if (!working_directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] {
      char buffer[65536];
      for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        take(buffer, static_cast<std::size_t>(n));
      }
      close(fd);
      output_ended();
    });
  }

  void ask_to_end() { kill(pid_, SIGTERM); }
  void kill_now() {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  pid_t pid_ = -1;
#endif

  bool exited_ = false;
  int status_ = -1;
  Clock::time_point terminated_at_{};
  Clock::time_point exited_at_{};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Line> lines_;
  std::string pending_;  // the reader thread's alone
  bool ended_ = false;
  std::thread reader_;
};

// A program run to its end, as a user runs it from a terminal: its standard output and error
// together, and whether it exited with 0. One that has not ended after ten minutes is killed and
// counts as failed.
inline std::string run_command(const std::vector<std::string>& argv, bool& succeeded,
                               const EnvironmentChanges& environment = {}) {
  ChildProcess child(argv, {}, environment);
  succeeded = child.started() && child.wait_exit(std::chrono::seconds(600)) == 0;
  return child.text();
}

inline bool has(const std::string& text, const std::string& fragment) {
  return text.find(fragment) != std::string::npos;
}

}  // namespace testsupport
