#pragma once
// Shell commands run as a Linux program beside the test (bash, in a directory of the test's), even
// when the test is a Windows program under Wine: Wine starts a Linux program by CreateProcessW,
// but gives its caller neither a handle of it nor its output. So the program is tied to the test
// by a connection on 127.0.0.1 instead: bash connects back first, the commands' output (standard
// output and error) comes over it line by line, and once the test closes its end, or the test
// process ends in any way, the commands are killed (their whole process group).
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/sockets.h"
#include "support/temp_dir.h"

namespace testsupport {

class NativeProgram {
 public:
  // Runs the commands in the directory, which the Linux side reaches by the same files (under Wine
  // through the drive that maps the Linux root). File names in the commands are best relative.
  NativeProgram(const std::string& commands, const std::filesystem::path& directory) {
    write_file(directory / "native-program.sh",
               "exec 3<>/dev/tcp/127.0.0.1/$1 || exit 1\n"
               "exec 2>/dev/null\n"  // no word of the kill from bash itself
               "set -m\n"
               "( " +
                   commands +
                   "\n) </dev/null >&3 2>&3 &\n"
                   "commands=$!\n"
                   "cat <&3 >/dev/null\n"
                   "kill -KILL -- -$commands 2>/dev/null\n"
                   "wait $commands\n");
    int port = 0;
    const Socket listener = sockets::listen_loopback(port, 1);
    if (listener == kNoSocket) return;
    const std::vector<std::string> argv{"/bin/bash", "native-program.sh", std::to_string(port)};
#if defined(_WIN32)
    const windows::Spawned spawned = windows::spawn(argv, directory.string(), {});
    for (void* handle : {spawned.process, spawned.output})
      if (handle) windows::close_handle(handle);
#else
    shell_ = std::make_unique<ChildProcess>(argv, directory.string());
#endif
    if (sockets::wait_readable(listener, 60000)) connection_ = sockets::accept_connection(listener);
    sockets::close_socket(listener);
    if (connection_ == kNoSocket) return;
    reader_ = std::thread([this] {
      std::string pending;
      char buffer[4096];
      for (long n; (n = sockets::receive_some(connection_, buffer, sizeof buffer)) > 0;) {
        pending.append(buffer, static_cast<std::size_t>(n));
        std::lock_guard lock(mutex_);
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
          lines_.push_back(pending.substr(0, end));
        changed_.notify_all();
      }
      std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
  }
  ~NativeProgram() {
    if (connection_ != kNoSocket) {
      sockets::shutdown_both(connection_);
      if (reader_.joinable()) reader_.join();
      sockets::close_socket(connection_);
    }
    if (shell_) shell_->wait_exit(std::chrono::seconds(60));  // then killed, if it had not ended
  }
  NativeProgram(const NativeProgram&) = delete;
  NativeProgram& operator=(const NativeProgram&) = delete;

  // bash connected back.
  bool started() const { return connection_ != kNoSocket; }

  // Waits until a line containing the fragment has arrived; false when the deadline passed or the
  // output ended first.
  bool wait_for_line(const std::string& fragment, std::chrono::seconds deadline = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return count_locked(fragment) > 0 || ended_; }) &&
           count_locked(fragment) > 0;
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t count(const std::string& fragment) const {
    std::lock_guard lock(mutex_);
    return count_locked(fragment);
  }
  std::string text() const {
    std::string out;
    for (const auto& line : lines()) out += line + "\n";
    return out;
  }

 private:
  std::size_t count_locked(const std::string& fragment) const {
    std::size_t n = 0;
    for (const auto& line : lines_) n += line.find(fragment) != std::string::npos;
    return n;
  }

  Socket connection_ = kNoSocket;
  std::unique_ptr<ChildProcess> shell_;  // Linux: bash, as a child of the test
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

}  // namespace testsupport
