// Tasks: coroutines running concurrently on the loop, as the host's asyncio tasks.
//
//   Task<int> t = spawn(compute());   // scheduled; starts on a later turn of the loop
//   t.cancel();                       // asks it to stop at its current or next await
//   int v = co_await t;               // its result, or its error, or CancelledError
//
// A task keeps running when its last Task handle is dropped (fire and forget): the running coroutine
// owns its state. The loop cancels whatever is still alive when the main coroutine of run() ends.
//
// Cancellation travels through Asio cancellation slots: cancel() emits a terminal cancellation on the
// task's signal, which reaches the operation it is suspended on (a timer, a socket read, a mutex, a
// child task), and Asio's `throw_if_cancelled` (on by default) makes every later await of the task
// raise too. Where cancellation crosses a task boundary (co_await task, gather, wait_for, run) it is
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

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/awaitable.hpp"
#include "runtime/context.hpp"
#include "runtime/context_executor.hpp"
#include "runtime/errors.hpp"
#include "runtime/loop.hpp"
#include "runtime/pending_ops.hpp"

namespace ornil::rt {

template <class T>
class Task;

namespace detail {

// The part of a task's state that does not depend on its result type.
class TaskCore {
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

  boost::asio::cancellation_slot slot() noexcept { return signal_.slot(); }

  // Called once, by the coroutine that runs the task.
  void finish(std::exception_ptr error);
  // Called by the loop when it is torn down; cancel() does nothing afterwards.
  void forget_loop() noexcept { loop_ = nullptr; }

 protected:
  virtual void resume_waiters() = 0;

 private:
  Loop* loop_;
  boost::asio::cancellation_signal signal_;
  bool done_ = false;
  bool cancelled_ = false;
  std::exception_ptr error_;
  std::vector<std::function<void()>> callbacks_;
};

// What the waiters of a Task<T> receive: an error and, for T other than void, the result.
template <class T>
struct TaskSignature {
  using type = void(std::exception_ptr, T);
};
template <>
struct TaskSignature<void> {
  using type = void(std::exception_ptr);
};

template <class... Args>
struct OpsFor;
template <class... Args>
struct OpsFor<void(Args...)> {
  using type = PendingOps<Args...>;
};

enum class WaitMode {
  forward_cancel,  // the waiter's cancellation cancels the task; the waiter still waits for its end
  detach,          // the waiter's cancellation ends only the wait (shield)
};

template <class T>
class TaskState final : public TaskCore {
 public:
  using TaskCore::TaskCore;

  void set_value(T value)
    requires(!std::is_void_v<T>)
  {
    value_.emplace(std::move(value));
  }

  // The result, rethrowing the task's error. A move-only result can be taken once.
  T take_result() {
    if (!done()) throw RuntimeError("Result is not set.");
    if (error()) std::rethrow_exception(error());
    if constexpr (!std::is_void_v<T>) {
      if constexpr (std::is_copy_constructible_v<T>) {
        return *value_;
      } else {
        if (!value_) throw RuntimeError("The result of this task was already taken.");
        T value = std::move(*value_);
        value_.reset();
        return value;
      }
    }
  }

  const T& peek_result() const
    requires(!std::is_void_v<T>)
  {
    if (!done()) throw RuntimeError("Result is not set.");
    if (error()) std::rethrow_exception(error());
    if (!value_) throw RuntimeError("The result of this task was already taken.");
    return *value_;
  }

  template <class Handler>
  void wait(Handler&& handler, WaitMode mode) {
    if (done()) {
      ops_.add(std::forward<Handler>(handler), [](auto&, auto&) {});
      resume_waiters();
      return;
    }
    if (mode == WaitMode::forward_cancel) {
      ops_.add(std::forward<Handler>(handler), [this](auto&, auto&) { cancel(); });
    } else {
      ops_.add(std::forward<Handler>(handler), [](auto& ops, auto& node) {
        ops.remove(node);
        complete(node, std::make_exception_ptr(CancelledError()));
      });
    }
  }

 private:
  using Ops = typename OpsFor<typename TaskSignature<T>::type>::type;

  static void complete(const typename Ops::NodePtr& node, std::exception_ptr error) {
    if constexpr (std::is_void_v<T>) {
      Ops::complete(node, std::move(error));
    } else {
      static_assert(std::is_default_constructible_v<T>,
                    "co_await on a Task<T> needs a default-constructible T; use result() once done");
      Ops::complete(node, std::move(error), T{});
    }
  }

  void resume_waiters() override {
    while (auto node = ops_.pop_front()) {
      if constexpr (std::is_void_v<T>) {
        Ops::complete(node, error());
      } else if (error()) {
        complete(node, error());
      } else {
        try {
          Ops::complete(node, nullptr, take_result());
        } catch (const RuntimeError&) {
          complete(node, std::current_exception());  // a move-only result already taken
        }
      }
    }
  }

  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value_;
  Ops ops_;
};

template <class T>
Awaitable<void> run_task(std::shared_ptr<TaskState<T>> state, Awaitable<T> body) {
  // Start on a later turn of the loop, as a scheduled task does; a cancellation that arrives first
  // ends the task here, before its body runs.
  co_await boost::asio::post(boost::asio::use_awaitable);
  if constexpr (std::is_void_v<T>) {
    co_await std::move(body);
  } else {
    state->set_value(co_await std::move(body));
  }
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
                        boost::asio::bind_cancellation_slot(
                            state->slot(), [state](std::exception_ptr error) { state->finish(std::move(error)); }));
  return Task<T>(state);
}

// An awaitable operation on a task's end: Task<T> itself and shield()'s result.
template <class T>
class TaskWait {
 public:
  template <class CompletionToken>
  auto operator()(CompletionToken&& token) const {
    return boost::asio::async_initiate<CompletionToken, typename TaskSignature<T>::type>(
        [](auto handler, std::shared_ptr<TaskState<T>> state, WaitMode mode) { state->wait(std::move(handler), mode); },
        token, state_, mode_);
  }

 protected:
  TaskWait(std::shared_ptr<TaskState<T>> state, WaitMode mode) : state_(std::move(state)), mode_(mode) {}
  std::shared_ptr<TaskState<T>> state_;
  WaitMode mode_;
};

}  // namespace detail

// A handle to a spawned task. Copies refer to the same task. `co_await task` (any number of times,
// from any number of waiters) gives its result or raises its error; T must be default-constructible
// for that, and a move-only result is handed to the first waiter only.
template <class T = void>
class Task : public detail::TaskWait<T> {
 public:
  bool done() const noexcept { return this->state_->done(); }
  bool cancelled() const noexcept { return this->state_->cancelled(); }
  // Requests cancellation; false when the task is already done.
  bool cancel() const { return this->state_->cancel(); }

  // Once done: the result, or the task's error rethrown (CancelledError when cancelled).
  // RuntimeError while it still runs.
  decltype(auto) result() const {
    if constexpr (std::is_void_v<T> || !std::is_copy_constructible_v<T>) {
      return this->state_->take_result();
    } else {
      return this->state_->peek_result();
    }
  }

  detail::TaskCore& core() const noexcept { return *this->state_; }

 private:
  template <class U>
  friend Task<U> detail::spawn_in(std::shared_ptr<Context>, Awaitable<U>);
  explicit Task(std::shared_ptr<detail::TaskState<T>> state)
      : detail::TaskWait<T>(std::move(state), detail::WaitMode::forward_cancel) {}
  template <class U>
  friend class Shielded;
};

// The result of shield(): awaiting it waits for the task, but the waiter's cancellation ends only the
// wait (with CancelledError) and leaves the task running.
template <class T>
class Shielded : public detail::TaskWait<T> {
 public:
  explicit Shielded(const Task<T>& task) : detail::TaskWait<T>(task.state_, detail::WaitMode::detach) {}
};

// Starts `body` as a new task with a copy of the current Context. Needs a running loop.
template <class T>
Task<T> spawn(Awaitable<T> body) {
  return detail::spawn_in(Context::current().copy(), std::move(body));
}

// Protects work from the caller's cancellation. The task is started here, at the call, so it runs
// even when the caller is already cancelled.
template <class T>
Shielded<T> shield(Awaitable<T> body) {
  return Shielded<T>(spawn(std::move(body)));
}
template <class T>
Shielded<T> shield(const Task<T>& task) {
  return Shielded<T>(task);
}

namespace detail {

// Waits until every task has ended, whatever their outcome and even when the caller is being
// cancelled (its cancellation is passed on to the tasks). The caller's cancellation flag is left as
// it was, so its next await still sees it.
template <class T>
Awaitable<void> wait_all_ended(const std::vector<Task<T>>& tasks) {
  const bool throw_if_cancelled = co_await boost::asio::this_coro::throw_if_cancelled();
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  for (const auto& task : tasks) {
    if (!task.done()) (void)co_await task(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
  co_await boost::asio::this_coro::throw_if_cancelled(throw_if_cancelled);
}

}  // namespace detail
}  // namespace ornil::rt
