// A child process started by argv, never through a shell, with pipes to its standard input, output
// and error. Its end is watched on the loop (a pidfd), so it is reaped the moment it exits; a stop
// closes its input, then sends SIGTERM, then SIGKILL, each after its time limit; destroying the
// object kills and reaps a child still running. Whatever happens, the child is reaped and every
// descriptor closed.
//
//   std::unique_ptr<ChildProcess> child = co_await ChildProcess::start({.argv = {"sleep", "10"}});
//   bool ended = co_await child->wait_exit(1.0);  // false: still running after a second
//   co_await child->stop();                       // ended, however long it resists, and reaped
//
// The child is started as process_start.hpp says (its environment, directory, signals and
// descriptors); writing to a child that has gone fails the write (EPIPE), never kills this process.
// Run-to-the-end with captured output and a time-out: run_process.hpp.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "runtime/async/awaitable.hpp"
#include "runtime/os/process_start.hpp"

namespace ornil::rt {

// What it took stop() to end a child.
enum class StopStep { already_ended, input_closed, terminated, killed };

class ChildProcess {
 public:
  // Starts the program on the calling coroutine's loop; the errors of start_process.
  static Awaitable<std::unique_ptr<ChildProcess>> start(ChildOptions options);

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Its standard input and error (closed when not piped) and output.
  boost::asio::posix::stream_descriptor& input() noexcept;
  boost::asio::posix::stream_descriptor& output() noexcept;
  boost::asio::posix::stream_descriptor& errors() noexcept;
  // End of its input: a well-behaved filter exits now.
  void close_input() noexcept;

  const std::string& program() const noexcept;
  // Its process id until it is reaped, -1 afterwards.
  int pid() const noexcept;
  std::optional<ExitStatus> exit_status() const noexcept;
  // Whether its end is seen the moment it comes (a pidfd); otherwise wait_exit polls.
  bool exit_watched() const noexcept;

  // Waits until it has exited and is reaped, at most `seconds` (none: as long as it takes). True
  // once it has.
  Awaitable<bool> wait_exit(std::optional<double> seconds = std::nullopt);
  // Sends `signal` while it runs; nothing once it is reaped.
  void send_signal(int signal) noexcept;
  // Ends it: closes its input and waits up to `close_timeout` seconds, then sends SIGTERM and waits
  // up to `terminate_timeout`, then SIGKILL. It is reaped when this returns, which says the step
  // that ended it.
  Awaitable<StopStep> stop(double close_timeout = 2.0, double terminate_timeout = 2.0);
  // SIGKILL and reap, at once.
  void kill() noexcept;

  struct State;
  explicit ChildProcess(std::shared_ptr<State> state);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ornil::rt
