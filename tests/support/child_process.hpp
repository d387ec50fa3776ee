// A program run as a child process with pipes to its standard input and output, for tests that
// drive a program as a reader would at a terminal, or a peer that speaks over its pipes.
//
//   ChildProcess demo("examples/run_offline", {"hitl_demo", "--port", "0"},
//                     {.cwd = scratch, .env = {{"DEMO_MODEL", std::nullopt}}});
//   std::string line = demo.read_line_within(std::chrono::seconds(10));
//   demo.write_line("a");
//   int status = demo.wait();
//
// The child starts in `cwd` (the caller's working directory when empty) with this process's
// environment, changed by `env` (a value sets a variable, none removes it). Its standard error is
// this process's unless captured or sent to a file. Destroying the object closes the pipes, and a
// child still running gets SIGTERM and is waited for.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace ornil::testing {

struct ChildOptions {
  std::string cwd;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  bool capture_stderr = false;
  // Standard error written to this file instead (created or emptied), for a child that may write
  // more of it than a pipe holds while its output is read.
  std::string stderr_file = {};
};

class ChildProcess {
 public:
  ChildProcess(const std::string& program, std::vector<std::string> args, ChildOptions options = {}) {
    int to_child[2], from_child[2], err_child[2] = {-1, -1};
    if (pipe(to_child) != 0 || pipe(from_child) != 0 || (options.capture_stderr && pipe(err_child) != 0))
      throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    if (options.capture_stderr) posix_spawn_file_actions_adddup2(&actions, err_child[1], 2);
    if (!options.stderr_file.empty())
      posix_spawn_file_actions_addopen(&actions, 2, options.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1], err_child[0], err_child[1]})
      if (fd > 2) posix_spawn_file_actions_addclose(&actions, fd);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = environment_with(options.env);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int failed = posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    if (options.capture_stderr) close(err_child[1]);
    stdin_ = to_child[1];
    stdout_ = from_child[0];
    stderr_ = err_child[0];
    if (failed != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + program + ": " + std::strerror(failed));
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  ~ChildProcess() {
    close_input();
    for (int fd : {stdout_, stderr_})
      if (fd >= 0) close(fd);
    if (pid_ > 0 && !exited_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, &status, 0);
      }
    }
  }

  // One line of the child's output without its line end; the rest without a line end, or empty,
  // at the end of its output.
  std::string read_line() { return next_line(std::nullopt).value_or(""); }
  // The same within `timeout`; runtime_error saying what came meanwhile when no line end came.
  std::string read_line_within(std::chrono::milliseconds timeout) {
    return next_line(std::chrono::steady_clock::now() + timeout).value_or("");
  }

  // One line to the child's input.
  void write_line(std::string_view line) {
    std::string out(line);
    out += '\n';
    for (size_t done = 0; done < out.size();) {
      const ssize_t n = write(stdin_, out.data() + done, out.size() - done);
      if (n <= 0) throw std::runtime_error("cannot write to the child");
      done += static_cast<size_t>(n);
    }
  }
  // Ends the child's input.
  void close_input() {
    if (stdin_ >= 0) close(std::exchange(stdin_, -1));
  }
  // The child's output for a reader of one's own (rt::DescriptorLineReader); the read operations here must
  // not be used then.
  int stdout_fd() const { return stdout_; }
  // The child's process id, for a signal a test sends it.
  pid_t pid() const { return pid_; }

  // The rest of the child's output, once it has closed it.
  std::string read_all() {
    std::string out = std::exchange(buffer_, {});
    char chunk[4096];
    for (ssize_t n; (n = read(stdout_, chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<size_t>(n));
    return out;
  }
  // All the child wrote on its standard error, once it has closed it (when captured).
  std::string read_all_stderr() {
    std::string out;
    char chunk[4096];
    for (ssize_t n; stderr_ >= 0 && (n = read(stderr_, chunk, sizeof chunk)) > 0;)
      out.append(chunk, static_cast<size_t>(n));
    return out;
  }

  // Waits for the child to end: its exit status, or 128 + the signal that ended it.
  int wait() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) throw std::runtime_error("waitpid failed");
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  static std::vector<std::string> environment_with(
      const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view text(*entry);
      const std::string_view name = text.substr(0, text.find('='));
      bool changed = false;
      for (const auto& change : changes) changed = changed || change.first == name;
      if (!changed) out.emplace_back(text);
    }
    for (const auto& [name, value] : changes)
      if (value) out.push_back(name + "=" + *value);
    return out;
  }

  // The next line, waiting until `deadline` (none: as long as it takes); none at the end of the
  // output with nothing left.
  std::optional<std::string> next_line(std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
      if (size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      int wait_ms = -1;
      if (deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *deadline - std::chrono::steady_clock::now());
        wait_ms = static_cast<int>(std::max<long long>(0, left.count()));
      }
      pollfd ready{stdout_, POLLIN, 0};
      if (poll(&ready, 1, wait_ms) == 0)
        throw std::runtime_error("no line end came in time; the child wrote meanwhile: " + buffer_);
      char chunk[4096];
      const ssize_t n = read(stdout_, chunk, sizeof chunk);
      if (n <= 0) {
        if (buffer_.empty()) return std::nullopt;
        return std::exchange(buffer_, {});
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  std::string buffer_;
};

}  // namespace ornil::testing
