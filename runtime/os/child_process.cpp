/*
 * Runs a child process on an Asio loop and makes sure its exit status is collected once.
 * ChildProcess is a thin handle on a shared State, which the watcher coroutine and pending waits
 * also hold, so they can outlast the handle. Reaping happens in reap(), which does not block, or
 * in kill_now(), which does; both set pid to -1 and then the exited event that wakes waiters.
 * State has no lock of its own.
 */
#include "runtime/os/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/async/sync.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::rt {

namespace asio = boost::asio;

struct ChildProcess::State {
  State(asio::any_io_executor executor, pid_t child, std::string name)
      : input(executor),
        output(executor),
        errors(executor),
        exit_watch(executor),
        pid(child),
        program(std::move(name)) {}

  asio::posix::stream_descriptor input;
  asio::posix::stream_descriptor output;
  asio::posix::stream_descriptor errors;
  // A pidfd of the child, readable once it has exited; closed when the system offers none.
  asio::posix::stream_descriptor exit_watch;
  // Positive until the child is reaped, then -1. It must be tested before each kill(): the system
  // may reuse a reaped number, and kill(-1) would signal every process this one may signal.
  pid_t pid;
  std::string program;
  // Empty while the child runs, and also after the end when its status was collected elsewhere.
  std::optional<ExitStatus> status;
  Event exited;  // set once it is reaped (by the watcher, or by whoever reaps it first)
  std::optional<Task<bool>> watcher;

  // True once the child has exited and is reaped.
  bool reap() {
    if (pid <= 0) return true;
    int wait_status = 0;
    const pid_t r = ::waitpid(pid, &wait_status, WNOHANG);
    if (r == pid) {
      status = exit_status_of(wait_status);
    } else if (!(r < 0 && errno == ECHILD)) {
      // waitpid gave 0, so the child still runs, or failed for a reason other than ECHILD.
      return false;
    }
    // Also reached on ECHILD: there is no child left to wait for, so it counts as ended with
    // status left empty.
    pid = -1;
    exited.set();
    return true;
  }

  // Waits for the pidfd and reaps the child the moment it exits.
  static Awaitable<bool> watch(std::shared_ptr<State> self) {
    auto [error] = co_await self->exit_watch.async_wait(asio::posix::descriptor_base::wait_read,
                                                        asio::as_tuple(asio::use_awaitable));
    // Closing exit_watch or cancelling the wait ends it with an error, which says nothing about
    // the child.
    if (!error) self->reap();
    co_return true;
  }

  void kill_now() noexcept {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int wait_status = 0;
    // Blocks the calling thread until the child is gone; SIGKILL cannot be caught or ignored. A
    // child that had already exited unreaped yields its own status here, not the signal's.
    if (::waitpid(pid, &wait_status, 0) == pid) status = exit_status_of(wait_status);
    pid = -1;
    exited.set();
  }

  void close_descriptors() noexcept {
    // The overloads taking an error code do not throw, as the destructor needs. Closing also
    // cancels operations still pending on the descriptors.
    boost::system::error_code ignored;
    input.close(ignored);
    output.close(ignored);
    errors.close(ignored);
    exit_watch.close(ignored);
  }
};

Awaitable<std::unique_ptr<ChildProcess>> ChildProcess::start(ChildOptions options) {
  auto executor = co_await asio::this_coro::executor;
  StartedProcess started = start_process(options);
  const pid_t pid = started.pid;
  // Reads argv.front(), so argv must name at least the program.
  auto state = std::make_shared<State>(executor, pid, options.argv.front());
  // release() hands the descriptor over, leaving the stream as the only one to close it.
  if (started.input.is_open()) state->input.assign(started.input.release());
  state->output.assign(started.output.release());
  if (started.errors.is_open()) state->errors.assign(started.errors.release());
  // The system call itself: glibc 2.36 declares pidfd_open() without C linkage for C++.
  if (const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); pidfd >= 0) {
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    state->exit_watch.assign(pidfd);
    // The coroutine holds its own shared_ptr, so State survives while it waits. Without a pidfd
    // there is no watcher and wait_exit polls.
    state->watcher.emplace(spawn(State::watch(state)));
  }
  co_return std::make_unique<ChildProcess>(std::move(state));
}

ChildProcess::ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}

ChildProcess::~ChildProcess() {
  // Killing comes first: it sets exited, so a pending wait_exit wakes and finds the child reaped.
  state_->kill_now();
  state_->close_descriptors();
  if (state_->watcher) state_->watcher->cancel();
}

asio::posix::stream_descriptor& ChildProcess::input() noexcept { return state_->input; }
asio::posix::stream_descriptor& ChildProcess::output() noexcept { return state_->output; }
asio::posix::stream_descriptor& ChildProcess::errors() noexcept { return state_->errors; }

void ChildProcess::close_input() noexcept {
  boost::system::error_code ignored;
  state_->input.close(ignored);
}

const std::string& ChildProcess::program() const noexcept { return state_->program; }
int ChildProcess::pid() const noexcept { return state_->pid; }
std::optional<ExitStatus> ChildProcess::exit_status() const noexcept { return state_->status; }
bool ChildProcess::exit_watched() const noexcept { return state_->exit_watch.is_open(); }

Awaitable<bool> ChildProcess::wait_exit(std::optional<double> seconds) {
  // Keeps State alive if the ChildProcess is destroyed during the wait.
  auto state = state_;
  if (state->reap()) co_return true;
  if (state->exit_watch.is_open()) {
    if (!seconds) {
      co_await state->exited.wait();
      co_return true;
    }
    try {
      Awaitable<void> exit = state->exited.wait();
      co_await wait_for(std::move(exit), *seconds);
    } catch (const TimeoutError&) {
    }
    // After a time-out this last look still finds a child that exited right at the limit.
    co_return state->reap();
  }
  // No pidfd: the child is polled.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const std::optional<Deadline> deadline =
      seconds ? std::optional<Deadline>(deadline_after(*seconds, "exit wait")) : std::nullopt;
  while (!state->reap()) {
    // Checked after reap(), so a limit of 0 still looks once. With 0.025 s the looks come at about
    // 0, 10, 20 and 30 ms, and the last returns false.
    if (deadline && std::chrono::steady_clock::now() >= *deadline) co_return false;
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return true;
}

void ChildProcess::send_signal(int signal) noexcept {
  // Reaping first rules out a child that has ended. One not yet reaped keeps its number, so the
  // signal cannot hit a stranger.
  if (state_->pid > 0 && !state_->reap()) ::kill(state_->pid, signal);
}

Awaitable<StopStep> ChildProcess::stop(double close_timeout, double terminate_timeout) {
  auto state = state_;
  if (state->reap()) co_return StopStep::already_ended;
  // If the input was not piped there is nothing to close, yet the child still gets close_timeout.
  // With the default limits SIGKILL comes after about 2 + 2 = 4 seconds.
  close_input();
  if (co_await wait_exit(close_timeout)) co_return StopStep::input_closed;
  send_signal(SIGTERM);
  if (co_await wait_exit(terminate_timeout)) co_return StopStep::terminated;
  state->kill_now();
  co_return StopStep::killed;
}

void ChildProcess::kill() noexcept { state_->kill_now(); }

}  // namespace ornil::rt
