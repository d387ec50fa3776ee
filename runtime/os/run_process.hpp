// A program run to its end, by argv and never through a shell, its output and error captured: the
// host's subprocess.run(args, capture_output=True, timeout=...).
//
//   CompletedProcess done = co_await run_process({"curl", "-i", url}, {.timeout = 30.0});
//   if (done.returncode() == 0) use(done.output);
//
// Output and error are read as they come, so a child that writes much never blocks on a full
// pipe; each keeps at most `max_capture` bytes and reads and drops the rest (`*_truncated`). Once
// the child has exited, what it left in its pipes is taken and the run ends, even while a process
// it started still holds them open. A time-out kills the child (SIGKILL), reaps it and raises
// TimeoutError; a cancelled run does the same and passes the cancellation on. A non-zero exit is
// no error: the status says how it ended.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "runtime/async/awaitable.hpp"
#include "runtime/os/child_process.hpp"

namespace ornil::rt {

struct RunOptions {
  std::optional<double> timeout{};            // seconds for the whole run; none: no limit
  std::size_t max_capture = 1024 * 1024;      // bytes kept of the output, and of the error
  std::optional<std::string> input{};         // written to its standard input, then closed; none: /dev/null
  std::optional<EnvironmentVariables> env{};  // none: this process's environment
};

struct CompletedProcess {
  std::vector<std::string> args;
  ExitStatus status;
  std::string output;  // its standard output, as bytes
  std::string errors;  // its standard error
  bool output_truncated = false;
  bool errors_truncated = false;

  int returncode() const noexcept { return status.returncode(); }
};

// ValueError for an empty argv; the OSError kinds of ChildProcess::start when it cannot start;
// TimeoutError "Command '<program>' timed out after <seconds> seconds" once the child is killed.
Awaitable<CompletedProcess> run_process(std::vector<std::string> argv, RunOptions options = {});

}  // namespace ornil::rt
