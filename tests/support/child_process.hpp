// A program run as a child process with pipes to its standard input and output, for tests that
// drive a program as a reader would at a terminal, or a peer that speaks over its pipes.
//
//   ChildProcess demo("examples/run_offline", {"hitl_demo", "--port", "0"},
//                     {.cwd = scratch, .env = {{"DEMO_MODEL", std::nullopt}}});
//   std::string line = demo.read_line_within(std::chrono::seconds(10));
//   demo.write_line("a");
//   int status = demo.wait();
//
// The child is started by the runtime's rt::start_process (runtime/os/process_start.hpp); this
// blocking face of it reads and waits on the test's own thread, with no loop. The child starts in
// `cwd` (the caller's working directory when empty) with this process's environment, changed by
// `env` (a value sets a variable, none removes it). Its standard error is this process's unless
// captured or sent to a file. Destroying the object closes the pipes, and a child still running
// gets SIGTERM and is waited for.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/os/process_start.hpp"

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
    args.insert(args.begin(), program);
    rt::FileDescriptor errors_file;
    if (!options.stderr_file.empty()) {
      errors_file = rt::FileDescriptor(
          ::open(options.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      if (!errors_file.is_open()) throw std::runtime_error("cannot open " + options.stderr_file);
    }
    rt::StartedProcess started = rt::start_process({.argv = std::move(args),
                                                    .env = environment_with(options.env),
                                                    .pipe_errors = options.capture_stderr,
                                                    .errors_to = errors_file.get(),
                                                    .cwd = options.cwd});
    pid_ = started.pid;
    stdin_ = std::move(started.input);
    stdout_ = std::move(started.output);
    stderr_ = std::move(started.errors);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  ~ChildProcess() {
    close_input();
    stdout_.reset();
    stderr_.reset();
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

  // Text to the child's input, as it stands.
  void write(std::string_view text) {
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(stdin_.get(), text.data() + done, text.size() - done);
      if (n <= 0) throw std::runtime_error("cannot write to the child");
      done += static_cast<size_t>(n);
    }
  }
  // One line to the child's input.
  void write_line(std::string_view line) {
    write(line);
    write("\n");
  }
  // Ends the child's input.
  void close_input() { stdin_.reset(); }
  // The child's output for a reader of one's own (rt::DescriptorLineReader); the read operations here must
  // not be used then.
  int stdout_fd() const { return stdout_.get(); }
  // The child's process id, for a signal a test sends it.
  pid_t pid() const { return pid_; }

  // The rest of the child's output, once it has closed it.
  std::string read_all() {
    std::string out = std::exchange(buffer_, {});
    char chunk[4096];
    for (ssize_t n; (n = read(stdout_.get(), chunk, sizeof chunk)) > 0;)
      out.append(chunk, static_cast<size_t>(n));
    return out;
  }
  // All the child wrote on its standard error, once it has closed it (when captured).
  std::string read_all_stderr() {
    std::string out;
    char chunk[4096];
    for (ssize_t n; stderr_.is_open() && (n = read(stderr_.get(), chunk, sizeof chunk)) > 0;)
      out.append(chunk, static_cast<size_t>(n));
    return out;
  }

  // Waits for the child to end: its exit status, or 128 + the signal that ended it.
  int wait() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) throw std::runtime_error("waitpid failed");
    exited_ = true;
    const rt::ExitStatus ended = rt::exit_status_of(status);
    return ended.signal != 0 ? 128 + ended.signal : ended.code;
  }

 private:
  static rt::EnvironmentVariables environment_with(
      const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
    rt::EnvironmentVariables out;
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view text(*entry);
      const size_t equals = std::min(text.find('='), text.size());
      const std::string_view name = text.substr(0, equals);
      bool changed = false;
      for (const auto& change : changes) changed = changed || change.first == name;
      if (!changed)
        out.emplace_back(std::string(name), std::string(text.substr(std::min(equals + 1, text.size()))));
    }
    for (const auto& [name, value] : changes)
      if (value) out.emplace_back(name, *value);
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
      pollfd ready{stdout_.get(), POLLIN, 0};
      if (poll(&ready, 1, wait_ms) == 0)
        throw std::runtime_error("no line end came in time; the child wrote meanwhile: " + buffer_);
      char chunk[4096];
      const ssize_t n = read(stdout_.get(), chunk, sizeof chunk);
      if (n <= 0) {
        if (buffer_.empty()) return std::nullopt;
        return std::exchange(buffer_, {});
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  rt::FileDescriptor stdin_;
  rt::FileDescriptor stdout_;
  rt::FileDescriptor stderr_;
  std::string buffer_;
};

}  // namespace ornil::testing
