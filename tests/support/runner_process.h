#pragma once
// The ostrel-sim runner as a separate process, watched from outside as a user would watch it: every
// line it prints is kept with the moment it arrived, the test can wait for lines, end the run with
// SIGTERM and see how long the runner takes to go.
//
// Every wait has a deadline far beyond what a healthy runner needs: a frozen runner makes the test
// fail (and is killed) instead of hanging it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

class RunnerProcess {
 public:
  using Clock = std::chrono::steady_clock;
  struct Line {
    Clock::time_point arrived;
    std::string text;
  };

  // Starts the runner with the arguments (after "run"). The plug-in under test is the one built
  // beside the runner, or the library named by OSTREL_TEST_PLUGIN (to run the same checks against
  // another build).
  explicit RunnerProcess(std::vector<std::string> args, const std::string& working_directory = {}) {
    std::vector<std::string> argv_text{OSTREL_SIM_PATH, "run"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    if (const char* plugin = std::getenv("OSTREL_TEST_PLUGIN")) {
      argv_text.push_back("--plugin");
      argv_text.push_back(plugin);
    }
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    if (!working_directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] { read_lines(fd); });
  }

  ~RunnerProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (reader_.joinable()) reader_.join();
  }
  RunnerProcess(const RunnerProcess&) = delete;
  RunnerProcess& operator=(const RunnerProcess&) = delete;

  bool started() const { return pid_ > 0; }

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

  // Asks the runner to end (Ctrl-C or a service manager would), and waits for it to exit. The exit
  // status, or -1 when it had not exited by the deadline (it is then killed).
  int terminate(std::chrono::seconds deadline = std::chrono::seconds(60)) {
    terminated_at_ = Clock::now();
    kill(pid_, SIGTERM);
    return wait_exit(deadline);
  }
  // Waits for the runner to exit by itself.
  int wait_exit(std::chrono::seconds deadline = std::chrono::seconds(120)) {
    const auto end = Clock::now() + deadline;
    int status = 0;
    while (Clock::now() < end) {
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        exited_at_ = Clock::now();
        if (reader_.joinable()) reader_.join();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  // From SIGTERM to the process's exit.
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
  void read_lines(int fd) {
    std::string pending;
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      const auto now = Clock::now();
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t start = 0;
      std::vector<Line> complete;
      for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
        complete.push_back({now, pending.substr(start, end - start)});
      pending.erase(0, start);
      if (!complete.empty()) {
        std::lock_guard lock(mutex_);
        for (auto& l : complete) lines_.push_back(std::move(l));
      }
      changed_.notify_all();
    }
    close(fd);
    {
      std::lock_guard lock(mutex_);
      if (!pending.empty()) lines_.push_back({Clock::now(), pending});
      ended_ = true;
    }
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  Clock::time_point terminated_at_{};
  Clock::time_point exited_at_{};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Line> lines_;
  bool ended_ = false;
  std::thread reader_;
};

}  // namespace testsupport
