// Waiting for many tasks: gather (all results, in order), as_completed (in order of completion), and
// for tasks of different result types wait_first (the first to end) with cancel_and_wait.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "runtime/async/awaitable.hpp"
#include "runtime/async/stream.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/async/task.hpp"

namespace ornil::rt {
namespace detail {

// The order in which a set of tasks ends, and an event to wait for the next one.
struct CompletionOrder {
  std::vector<std::size_t> order;
  Event changed;

  template <class T>
  static std::shared_ptr<CompletionOrder> watch(const std::vector<Task<T>>& tasks) {
    auto watcher = std::make_shared<CompletionOrder>();
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      tasks[i].core().add_done_callback([watcher, i] {
        watcher->order.push_back(i);
        watcher->changed.set();
      });
    }
    return watcher;
  }

  // Suspends until more than `seen` tasks have ended.
  Awaitable<void> wait_beyond(std::size_t seen) {
    while (order.size() <= seen) {
      changed.clear();
      co_await changed.wait();
    }
  }
};

template <class T>
using GatherResult = std::conditional_t<std::is_void_v<T>, void, std::vector<T>>;

}  // namespace detail

// Waits for every task and returns their results in the tasks' order. The first task to fail (in
// time) decides: the others are cancelled and awaited to their end, then its error is raised. A
// cancelled task counts as failed with CancelledError. When the caller is cancelled, all tasks are
// cancelled and awaited, then CancelledError is raised.
template <class T>
Awaitable<detail::GatherResult<T>> gather(std::vector<Task<T>> tasks) {
  auto watcher = detail::CompletionOrder::watch(tasks);
  std::exception_ptr failure;
  std::size_t seen = 0;
  try {
    while (seen < tasks.size() && !failure) {
      co_await watcher->wait_beyond(seen);
      for (; seen < watcher->order.size() && !failure; ++seen)
        failure = tasks[watcher->order[seen]].core().error();
    }
  } catch (...) {
    // Only the caller's cancellation lands here; it is raised again once the tasks have ended.
    if (!is_cancellation(std::current_exception())) throw;
    failure = std::make_exception_ptr(CancelledError());
  }
  if (failure) {
    for (auto& task : tasks) task.cancel();
    const bool checks = co_await boost::asio::this_coro::throw_if_cancelled();
    co_await boost::asio::this_coro::throw_if_cancelled(false);  // a cancelled caller waits too
    co_await detail::wait_all_ended(tasks);
    co_await boost::asio::this_coro::throw_if_cancelled(checks);
    std::rethrow_exception(failure);
  }
  if constexpr (!std::is_void_v<T>) {
    std::vector<T> results;
    results.reserve(tasks.size());
    for (auto& task : tasks) results.push_back(co_await task.wait());
    co_return results;
  }
}

// Spawns each awaitable as a task (in order) and gathers them.
template <class T>
Awaitable<detail::GatherResult<T>> gather(std::vector<Awaitable<T>> work) {
  std::vector<Task<T>> tasks;
  tasks.reserve(work.size());
  for (auto& w : work) tasks.push_back(spawn(std::move(w)));
  co_return co_await gather(std::move(tasks));
}

// Yields the tasks as they end, first finished first; await each (wait() or result()) for its result
// or error. Leaving early leaves the remaining tasks running: to stop early, use for_each_completed.
template <class T>
AsyncStream<Task<T>> as_completed(std::vector<Task<T>> tasks) {
  auto watcher = detail::CompletionOrder::watch(tasks);
  for (std::size_t seen = 0; seen < tasks.size(); ++seen) {
    co_await watcher->wait_beyond(seen);
    co_yield tasks[watcher->order[seen]];
  }
}

// Calls `on_each(task)` for each task as it ends, first finished first (the task is done: read it
// with result()). When `on_each` raises, or the caller is cancelled, the tasks still running are
// cancelled and awaited to their end, then the error (CancelledError for the caller's cancellation)
// is raised. co_await cannot stand in a catch block, and a cancelled caller cannot start a nested
// wait, so the clean-up happens here, in this frame.
template <class T, class OnEach>
Awaitable<void> for_each_completed(std::vector<Task<T>> tasks, OnEach on_each) {
  std::exception_ptr failure;
  try {
    AsyncStream<Task<T>> completed = as_completed(tasks);  // handles: `tasks` stays for the clean-up
    while (std::optional<Task<T>> task = co_await completed.next()) on_each(*task);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    for (auto& task : tasks) task.cancel();
    const bool checks = co_await boost::asio::this_coro::throw_if_cancelled();
    co_await boost::asio::this_coro::throw_if_cancelled(false);  // a cancelled caller waits too
    co_await detail::wait_all_ended(tasks);
    co_await boost::asio::this_coro::throw_if_cancelled(checks);
    std::rethrow_exception(failure);
  }
}

// Tasks of any result types, watched together the way asyncio.wait(..., FIRST_COMPLETED) does, and
// the clean-up that goes with it:
//
//   Task<Value> run = spawn(run_request());
//   Task<std::optional<Item>> next = spawn(queue.receive());
//   co_await wait_first(run, next);
//   if (run.done()) { ... }   // look first at the one that should win when both have ended
//   ...
//   co_await cancel_and_wait(run, next);   // on the way out, whatever happened

// Suspends until at least one of the tasks has ended (at once when one already has). None of them
// is cancelled, neither here nor by the caller's cancellation, which ends only the wait
// (CancelledError).
template <class... T>
Awaitable<void> wait_first(Task<T>... tasks) {
  static_assert(sizeof...(T) > 0, "wait_first needs a task");
  if ((tasks.done() || ...)) co_return;
  auto wake = std::make_shared<Event>();
  (tasks.core().add_done_callback([wake] { wake->set(); }), ...);
  co_await wake->wait();
}

// Cancels the tasks still running and waits until every one has ended, however it ended (read each
// afterwards with result()). Asio refuses to start an await in a coroutine that is being cancelled,
// so such a caller turns its checks off around the call; it then waits too, and its cancellation
// stays recorded for its next await with checks on:
//
//   co_await boost::asio::this_coro::throw_if_cancelled(false);
//   co_await cancel_and_wait(run, next);
//   co_await boost::asio::this_coro::throw_if_cancelled(true);
template <class... T>
Awaitable<void> cancel_and_wait(Task<T>... tasks) {
  (tasks.cancel(), ...);
  const std::vector<std::shared_ptr<detail::TaskCore>> cores = {tasks.core().shared_from_this()...};
  const bool checks = co_await boost::asio::this_coro::throw_if_cancelled();
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  for (const auto& core : cores)
    if (!core->done()) co_await detail::wait_end(core, detail::WaitMode::forward_cancel);
  co_await boost::asio::this_coro::throw_if_cancelled(checks);
}

}  // namespace ornil::rt
