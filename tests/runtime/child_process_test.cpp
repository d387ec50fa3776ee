// Child processes run by argv: real programs (/bin/sh only as the program under test, sleep,
// head, env, ls, pwd), their output and error captured within bounds, time-outs, and reaping.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "runtime/async/run.hpp"
#include "runtime/os/child_process.hpp"
#include "runtime/os/process_start.hpp"
#include "runtime/os/run_process.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/os_errors.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
using Clock = std::chrono::steady_clock;

// Blocks until the child's result is ready: `run_process` gives an awaitable and `rt::run` drives
// it, so an error raised while starting or waiting comes out of this call as an exception.
rt::CompletedProcess run(std::vector<std::string> argv, rt::RunOptions options = {}) {
  return rt::run(rt::run_process(std::move(argv), std::move(options)));
}

// No child of this process is left unreaped (a zombie would be reaped, and counted, here).
bool no_zombie() {
  int status = 0;
  // A positive result is a zombie just collected. Zero means that children exist but none has
  // ended, and -1 that there are none, so a child still running passes too.
  return ::waitpid(-1, &status, WNOHANG) <= 0;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(ChildProcessRun, CapturesOutputErrorAndHowTheChildEnded) {
  struct Case {
    const char* label;
    std::vector<std::string> argv;
    // Unset means that no input was given, and `cat` then meets end of file at once instead of
    // waiting.
    std::optional<std::string> input;
    std::string output, errors;
    // The exit code, or the negated signal number when a signal ended the child: SIGTERM is 15, so
    // that case expects -15.
    int returncode;
  };
  const Case cases[] = {
      {"both streams and an exit code",
       {"/bin/sh", "-c", "echo out; echo err >&2; exit 3"},
       {},
       "out\n",
       "err\n",
       3},
      {"success", {"true"}, {}, "", "", 0},
      {"ended by a signal", {"/bin/sh", "-c", "kill -TERM $$"}, {}, "", "", -SIGTERM},
      {"input written, then closed", {"cat"}, "line one\nline two", "line one\nline two", "", 0},
      {"no input: /dev/null", {"cat"}, {}, "", "", 0},
      {"arguments are never a shell's",
       {"echo", "$HOME; rm -rf /", "`id`"},
       {},
       "$HOME; rm -rf / `id`\n",
       "",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    rt::CompletedProcess done = run(c.argv, {.input = c.input});
    EXPECT_EQ(done.output, c.output);
    EXPECT_EQ(done.errors, c.errors);
    EXPECT_EQ(done.returncode(), c.returncode);
    EXPECT_EQ(done.args, c.argv);
    EXPECT_FALSE(done.output_truncated);
  }
  EXPECT_TRUE(no_zombie());
}

TEST(ChildProcessRun, AChildThatNeverEndsIsKilledAtItsTimeOutAndReaped) {
  const auto start = Clock::now();
  try {
    run({"sleep", "30"}, {.timeout = 0.2});
    ADD_FAILURE() << "no time-out";
  } catch (const rt::TimeoutError& error) {
    // The message names the program alone, without its arguments.
    EXPECT_STREQ(error.what(), "Command 'sleep' timed out after 0.2 seconds");
  }
  // The bound lies far below the 30 seconds of the sleep, so meeting it shows that the child was
  // killed, not waited for.
  EXPECT_LT(seconds_since(start), 5.0);
  EXPECT_TRUE(no_zombie());
}

TEST(ChildProcessRun, AFloodIsReadOnButKeptWithinTheBound) {
  // Both floods are far larger than a pipe holds by default. If reading stopped at the 1000 bytes
  // kept, `head` would block on its write and the shell would never reach its exit, so the surplus
  // has to be read and dropped.
  rt::CompletedProcess done =
      run({"/bin/sh", "-c", "head -c 5000000 /dev/zero; head -c 300000 /dev/zero >&2; echo done >&2"},
          {.max_capture = 1000});
  EXPECT_EQ(done.returncode(), 0);
  EXPECT_EQ(done.output.size(), 1000u);
  EXPECT_TRUE(done.output_truncated);
  EXPECT_EQ(done.errors.size(), 1000u);
  EXPECT_TRUE(done.errors_truncated);
}

TEST(ChildProcessRun, EndsWhenTheChildExitsThoughAProcessItStartedHoldsItsPipes) {
  const auto start = Clock::now();
  // The background `sleep` inherits the shell's output and error, so end of file on those pipes
  // comes only after 20 seconds. The result must follow the child's own exit; the 5 second bound
  // below is shorter than both the sleep and the time-out.
  rt::CompletedProcess done = run({"/bin/sh", "-c", "echo started; sleep 20 & exit 0"}, {.timeout = 10.0});
  EXPECT_EQ(done.returncode(), 0);
  EXPECT_EQ(done.output, "started\n");
  EXPECT_LT(seconds_since(start), 5.0);
}

TEST(ChildProcessRun, TheEnvironmentIsOursOrExactlyTheOneGiven) {
  ornil::testing::ScopedEnv marker("ORNIL_CHILD_MARKER", "inherited");
  EXPECT_NE(run({"env"}).output.find("ORNIL_CHILD_MARKER=inherited\n"), std::string::npos);
  rt::EnvironmentVariables only{{"ONLY", "this"}};
  // Comparing the whole output shows that nothing is added to the given variables, not even PATH.
  // The program is named by its full path, so finding it needs no PATH either.
  EXPECT_EQ(run({"/usr/bin/env"}, {.env = only}).output, "ONLY=this\n");
}

TEST(ChildProcessRun, TheChildInheritsNoDescriptorButItsThree) {
  // A descriptor without close-on-exec, as a careless library's might be, above the child's own.
  const int leaky = ::fcntl(STDERR_FILENO, F_DUPFD, 50);
  ASSERT_GE(leaky, 50);
  const std::string listing = run({"ls", "-1", "/proc/self/fd"}).output;
  ::close(leaky);
  // The newlines on both sides keep a number such as 50 from matching inside 150 or 501.
  EXPECT_EQ(listing.find("\n" + std::to_string(leaky) + "\n"), std::string::npos) << listing;
  // Only the start is compared, because `ls` itself opens the directory it lists and so shows a
  // further descriptor.
  EXPECT_TRUE(listing.starts_with("0\n1\n2\n")) << listing;
}

TEST(ChildProcessStart, AProgramThatCannotStartIsTheHostsOsError) {
  ornil::testing::TempDir dir;
  const std::string not_executable = dir.write("data.txt", "just text").string();
  try {
    run({"no-such-program-ornil"});
    ADD_FAILURE() << "started";
  } catch (const rt::FileNotFoundError& error) {
    EXPECT_STREQ(error.what(), "[Errno 2] No such file or directory: 'no-such-program-ornil'");
  }
  EXPECT_THROW(run({not_executable}), rt::PermissionError);
  EXPECT_THROW(run({}), rt::ValueError);
  const std::string gone = (dir.path() / "gone").string();
  try {
    // Called without the event loop: the failure is thrown by the call itself. The message names
    // the missing directory, not `pwd`, which exists.
    rt::start_process({.argv = {"pwd"}, .cwd = gone});
    ADD_FAILURE() << "started";
  } catch (const rt::FileNotFoundError& error) {
    EXPECT_EQ(std::string(error.what()), "[Errno 2] No such file or directory: '" + gone + "'");
  }
}

// Everything a child wrote, once it has ended, and how it ended: a blocking caller's way.
std::pair<std::string, rt::ExitStatus> read_to_exit(rt::StartedProcess& child) {
  // Reading to end of file comes before `waitpid`: a child with more output than the pipe holds
  // would otherwise block on its write and never exit. Standard error is not read here, so this
  // suits children that write little to it.
  std::string out;
  char chunk[512];
  for (ssize_t n; (n = ::read(child.output.get(), chunk, sizeof chunk)) > 0;)
    out.append(chunk, static_cast<size_t>(n));
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  return {out, rt::exit_status_of(status)};
}

TEST(ChildProcessStart, StartsInItsDirectoryWithOnlyThePipesAskedFor) {
  ornil::testing::TempDir dir;
  rt::StartedProcess in_dir = rt::start_process({.argv = {"pwd"}, .pipe_input = false, .cwd = dir.path()});
  EXPECT_FALSE(in_dir.input.is_open());
  EXPECT_TRUE(in_dir.errors.is_open());
  EXPECT_EQ(read_to_exit(in_dir), std::pair(dir.path().string() + "\n", rt::ExitStatus{0, 0}));

  // Not piped, its standard error goes to a descriptor of ours.
  FILE* file = std::tmpfile();
  // The shell's exit code 4 comes back as `{4, 0}`, and its output is empty because the one line
  // it writes goes to the file.
  rt::StartedProcess unpiped = rt::start_process({.argv = {"/bin/sh", "-c", "echo to-file >&2; exit 4"},
                                                  .pipe_errors = false,
                                                  .errors_to = ::fileno(file)});
  EXPECT_FALSE(unpiped.errors.is_open());
  EXPECT_EQ(read_to_exit(unpiped), std::pair(std::string(), rt::ExitStatus{4, 0}));
  // The child wrote through the same open file, which moved the shared position past the text, so
  // reading has to start over from the beginning.
  std::rewind(file);
  char seen[32] = {};
  EXPECT_STREQ(std::fgets(seen, sizeof seen, file), "to-file\n");
  std::fclose(file);
}

// Starts and stops the programs one after another and returns the step that ended each. The list
// is taken by value so that it lives in the coroutine frame across the suspensions.
rt::Awaitable<std::vector<rt::StopStep>> stop_each(std::vector<std::vector<std::string>> programs) {
  std::vector<rt::StopStep> steps;
  for (auto& argv : programs) {
    rt::ChildOptions options{.argv = std::move(argv)};
    std::unique_ptr<rt::ChildProcess> child = co_await rt::ChildProcess::start(std::move(options));
    // Kept now because `pid()` gives -1 once the child has been stopped.
    const int pid = child->pid();
    steps.push_back(co_await child->stop(0.2, 0.2));
    EXPECT_EQ(child->pid(), -1);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);  // reaped already: not a child any more
  }
  co_return steps;
}

TEST(ChildProcess, StopClosesTheInputThenTerminatesThenKills) {
  std::vector<std::vector<std::string>> programs;
  // `cat` ends at the end of its input, so closing that is enough.
  programs.push_back({"cat"});
  // This shell never reads its input, so it takes the signal to end it. A shell runs a trap only
  // after the current command finishes, hence the short sleeps.
  programs.push_back({"/bin/sh", "-c", "trap 'exit 0' TERM; while :; do sleep 0.05; done"});
  // An ignored signal stays ignored across `exec`, so the sleep disregards SIGTERM too. `exec`
  // also gives it the shell's pid, so the kill reaches it directly and leaves no grandchild.
  programs.push_back({"/bin/sh", "-c", "trap '' TERM; exec sleep 30"});
  const std::vector<rt::StopStep> steps = rt::run(stop_each(std::move(programs)));
  EXPECT_EQ(steps, (std::vector<rt::StopStep>{rt::StopStep::input_closed, rt::StopStep::terminated,
                                              rt::StopStep::killed}));
}

rt::Awaitable<bool> waited_exit() {
  rt::ChildOptions options{.argv = {"sleep", "0.1"}};
  std::unique_ptr<rt::ChildProcess> child = co_await rt::ChildProcess::start(std::move(options));
  EXPECT_TRUE(child->exit_watched());
  // A wait that runs out leaves the child alone: the second wait still sees it end normally with
  // `{0, 0}`.
  const bool early = co_await child->wait_exit(0.0);
  const bool later = co_await child->wait_exit(5.0);
  EXPECT_EQ(child->exit_status(), (rt::ExitStatus{0, 0}));
  co_return !early && later;
}

TEST(ChildProcess, WaitExitSaysWhetherItHasEndedWithinTheTime) { EXPECT_TRUE(rt::run(waited_exit())); }

rt::Awaitable<int> dropped_child() {
  rt::ChildOptions options{.argv = {"sleep", "30"}};
  std::unique_ptr<rt::ChildProcess> child = co_await rt::ChildProcess::start(std::move(options));
  const int pid = child->pid();
  // Destroys the owner while the child has most of its 30 seconds left and the loop is still
  // running.
  child.reset();
  co_return pid;
}

TEST(ChildProcess, DroppingAChildStillRunningKillsAndReapsIt) {
  const int pid = rt::run(dropped_child());
  // Signal 0 only asks whether the process exists. A zombie still exists, so -1 shows that the
  // child was reaped as well as killed.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_TRUE(no_zombie());
}

}  // namespace
