// Tasks: coroutines running concurrently on the loop, as the host's asyncio tasks.
//
//   Task<int> t = spawn(compute());   // scheduled; starts on a later turn of the loop
//   t.cancel();                       // asks it to stop at its current or next await
//   int v = co_await t.wait();        // its result, or its error, or CancelledError
//
// A task keeps running when its last Task handle is dropped (fire and forget): the running coroutine
// owns its state. The loop cancels whatever is still alive when the main coroutine of run() ends.
//
// Cancellation travels through Asio cancellation slots: cancel() emits a terminal cancellation on the
// task's signal, which reaches the operation it is suspended on (a timer, a socket read, a mutex, a
// child task), and Asio's `throw_if_cancelled` (on by default) makes every later await of the task
// raise too. Where cancellation crosses a task boundary (awaiting a task, gather, wait_for, run) it is
// CancelledError. Inside a coroutine, an Asio operation cancelled underneath reports
// boost::system::system_error(operation_aborted), and an await started after the cancellation is
// refused by Asio the same way; both are cancellation to is_cancellation() and
// current_ordinary_error(), which is how code must recognise it.
//
// Awaiting a task while being cancelled cancels the task and keeps waiting until it ends, so a child
// never outlives an awaiting parent's cancellation unnoticed. `shield` is the exception: the waiter
// gives up at once and the shielded task carries on.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/async/awaitable.hpp"
#include "runtime/async/context.hpp"
#include "runtime/async/context_executor.hpp"
#include "runtime/async/detail/pending_ops.hpp"
#include "runtime/async/loop.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::rt {

template <class T>
class Task;

namespace detail {

enum class WaitMode {
  forward_cancel,  // the waiter's cancellation cancels the task; the waiter still waits for its end
  detach,          // the waiter's cancellation ends only the wait (shield)
};

// The part of a task's state that does not depend on its result type.
class TaskCore : public std::enable_shared_from_this<TaskCore> {
 public:
  explicit TaskCore(Loop& loop) : loop_(&loop) {}
  virtual ~TaskCore();
  TaskCore(const TaskCore&) = delete;
  TaskCore& operator=(const TaskCore&) = delete;

  bool done() const noexcept { return done_; }
  bool cancelled() const noexcept { return cancelled_; }
  // The error the task ended with (CancelledError when cancelled); null while running or on success.
  const std::exception_ptr& error() const noexcept { return error_; }

  // False when the task is already done.
  bool cancel();

  // Runs `callback` once the task is done (at once when it already is). Callbacks run synchronously
  // inside finish(), so they must only record or wake, never resume coroutines inline.
  void add_done_callback(std::function<void()> callback);

  // Queues a waiter, resumed (with no error) when the task ends; a detached waiter that is cancelled
  // first is resumed with operation_aborted.
  // `executor` is the handler's own (taken before it was erased).
  void add_waiter(boost::asio::any_completion_handler<void(boost::system::error_code)> handler,
                  WaitMode mode, boost::asio::any_io_executor executor);

  boost::asio::cancellation_slot slot() noexcept { return signal_.slot(); }

  // Called once, by the coroutine that runs the task.
  void finish(std::exception_ptr error);
  // Called by the loop when it is torn down; cancel() does nothing afterwards.
  void forget_loop() noexcept { loop_ = nullptr; }

 private:
  Loop* loop_;
  boost::asio::cancellation_signal signal_;
  bool done_ = false;
  bool cancelled_ = false;
  std::exception_ptr error_;
  std::vector<std::function<void()>> callbacks_;
  PendingOps<boost::system::error_code> waiters_;
};

template <class T>
class TaskState final : public TaskCore {
 public:
  using TaskCore::TaskCore;
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

  template <class U>
  void set_value(U&& value) {
    value_.emplace(std::forward<U>(value));
  }

  // The result, rethrowing the task's error. A move-only result can be taken once; so can any
  // result by its one waiter (`sole`), which spares it a copy.
  T take_result(bool sole = false) {
    check_result();
    if constexpr (!std::is_void_v<T>) {
      if constexpr (std::is_copy_constructible_v<T>) {
        if (!sole) return *value_;
      }
      T value = std::move(*value_);
      value_.reset();
      return value;
    }
  }

  const Stored& peek_result() const {
    check_result();
    return *value_;
  }

 private:
  void check_result() const {
    if (!done()) throw RuntimeError("Result is not set.");
    if (error()) std::rethrow_exception(error());
    if (!value_) throw RuntimeError("The result of this task was already taken.");
  }

  std::optional<Stored> value_;
};

template <class T>
Awaitable<void> run_task(std::shared_ptr<TaskState<T>> state, Awaitable<T> body) {
  // Start on a later turn of the loop, as a scheduled task does; a cancellation that arrives first
  // ends the task here, before its body runs.
  co_await boost::asio::post(boost::asio::use_awaitable);
  if constexpr (std::is_void_v<T>) {
    co_await std::move(body);
    state->set_value(true);
  } else {
    state->set_value(co_await std::move(body));
  }
}

// Suspends until the task has ended; operation_aborted when a detached wait was cancelled first.
Awaitable<boost::system::error_code> wait_end(std::shared_ptr<TaskCore> task, WaitMode mode);

// `sole`: the caller is the task's one waiter, and takes its result rather than a copy.
template <class T>
Awaitable<T> await_task(std::shared_ptr<TaskState<T>> state, WaitMode mode, bool sole = false) {
  std::shared_ptr<TaskCore> core = state;
  const boost::system::error_code ec = co_await wait_end(std::move(core), mode);
  if (ec) throw CancelledError();
  co_return state->take_result(sole);
}

// Spawns `body` on the running loop in `context` (a copy for a new task; the caller's own for work
// that must share the caller's variables).
template <class T>
Task<T> spawn_in(std::shared_ptr<Context> context, Awaitable<T> body) {
  Loop& loop = Loop::current();
  auto state = std::make_shared<TaskState<T>>(loop);
  loop.track(state);
  boost::asio::any_io_executor executor = ContextExecutor(loop.executor(), std::move(context));
  boost::asio::co_spawn(executor, run_task(state, std::move(body)),
                        boost::asio::bind_cancellation_slot(state->slot(), [state](std::exception_ptr error) {
                          state->finish(std::move(error));
                        }));
  return Task<T>(state);
}

}  // namespace detail

// A handle to a spawned task. Copies refer to the same task.
//
// `co_await task.wait()` gives the task's result or raises its error, as often and from as many
// waiters as wanted (a move-only result is handed to the first waiter only). Boost 1.81 awaits Asio
// operations only as rvalues and mishandles operations that complete with an exception and a value,
// so a Task is not itself awaitable; wait() is a small coroutine instead, which also spares T from
// being default-constructible.
template <class T = void>
class Task {
 public:
  Awaitable<T> wait() const { return detail::await_task(state_, detail::WaitMode::forward_cancel); }
  // As wait(), for the task's one waiter: its result is moved out, not copied (a large one, a
  // model's answer of many tool calls, would cost its copy). Any later wait raises RuntimeError.
  Awaitable<T> wait_taking() const {
    return detail::await_task(state_, detail::WaitMode::forward_cancel, true);
  }

  bool done() const noexcept { return state_->done(); }
  bool cancelled() const noexcept { return state_->cancelled(); }
  // Requests cancellation; false when the task is already done.
  bool cancel() const { return state_->cancel(); }

  // Once done: the result, or the task's error rethrown (CancelledError when cancelled).
  // RuntimeError while it still runs.
  decltype(auto) result() const {
    if constexpr (std::is_void_v<T> || !std::is_copy_constructible_v<T>) {
      return state_->take_result();
    } else {
      return state_->peek_result();
    }
  }

  detail::TaskCore& core() const noexcept { return *state_; }

 private:
  template <class U>
  friend Task<U> detail::spawn_in(std::shared_ptr<Context>, Awaitable<U>);
  template <class U>
  friend Awaitable<U> shield(const Task<U>&);
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::TaskState<T>> state_;
};

// Starts `body` as a new task with a copy of the current Context. Needs a running loop.
template <class T>
Task<T> spawn(Awaitable<T> body) {
  return detail::spawn_in(Context::current().copy(), std::move(body));
}

// Awaits the task, but the caller's cancellation ends only the wait (with CancelledError) and leaves
// the task running.
template <class T>
Awaitable<T> shield(const Task<T>& task) {
  return detail::await_task(task.state_, detail::WaitMode::detach);
}

// Runs `body` as a task protected from the caller's cancellation. It is started here, at the call,
// so it runs even when the caller is already cancelled.
template <class T>
Awaitable<T> shield(Awaitable<T> body) {
  return shield(spawn(std::move(body)));
}

namespace detail {

// Waits until every task has ended, whatever their outcome (a cancellation of the caller is passed
// on to the tasks). A task that is being cancelled fails every await at once, this one included, so
// a caller that may be cancelled awaits it with those checks off and restores them afterwards:
//
//   const bool checks = co_await boost::asio::this_coro::throw_if_cancelled();
//   co_await boost::asio::this_coro::throw_if_cancelled(false);
//   co_await detail::wait_all_ended(tasks);
//   co_await boost::asio::this_coro::throw_if_cancelled(checks);
//
// The caller's cancellation itself stays recorded, so its next await with checks on still sees it.
template <class T>
Awaitable<void> wait_all_ended(const std::vector<Task<T>>& tasks) {
  for (const auto& task : tasks) {
    if (!task.done()) co_await wait_end(task.core().shared_from_this(), WaitMode::forward_cancel);
  }
}

}  // namespace detail
}  // namespace ornil::rt
