// The event loop: one io_context per running loop, on the thread that runs it. Framework logic runs
// on that one thread, so shared state needs no locks; blocking work goes to the worker pool
// (to_thread.hpp). `run`/`run_blocking` (run.hpp) create and drive a loop.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include <boost/asio/io_context.hpp>

namespace ornil::rt {

// True while a loop of ours runs on this thread.
bool loop_running() noexcept;

// The identity of the loop running on this thread, 0 when none runs. Every loop of the process gets
// an identity of its own, never given to another one, so state bound to a loop (connections, a
// one-time set-up) can tell a later loop from the one it was made on even when the later one sits
// at the same address.
std::uint64_t current_loop_id() noexcept;

// The executor of the loop running on this thread; RuntimeError when there is none. Work posted to
// it runs in the thread's root Context; inside a coroutine, `co_await this_coro::executor` gives the
// task's own executor (and Context) instead.
boost::asio::io_context::executor_type current_executor();

namespace detail {

class TaskCore;

class Loop {
 public:
  // RuntimeError when a loop already runs on this thread.
  Loop();
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // The loop running on this thread: RuntimeError, or null for find(), when there is none.
  static Loop& current();
  static Loop* find() noexcept;

  boost::asio::io_context::executor_type executor() noexcept { return io_.get_executor(); }
  std::uint64_t id() const noexcept { return id_; }

  void track(const std::shared_ptr<TaskCore>& task);
  void untrack(TaskCore* task) noexcept;

  // Runs until `main` is done, then cancels every task still alive (as the host's loop does on its
  // way out) and keeps running until no work is left: tasks, timers and the worker jobs already
  // started (a cancelled job no worker had taken never starts, to_thread.hpp).
  void run(TaskCore& main);

 private:
  void cancel_others(TaskCore* main);

  boost::asio::io_context io_{1};
  std::uint64_t id_;
  std::unordered_map<TaskCore*, std::weak_ptr<TaskCore>> tasks_;
  Loop* previous_;
};

}  // namespace detail
}  // namespace ornil::rt
