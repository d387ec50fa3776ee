// Running a coroutine to its end from ordinary code: a fresh loop on this thread, the coroutine as its
// main task (with a copy of the thread's current Context), then, once it is done, the cancellation of
// every task still alive and the draining of the remaining work. The blocking twins of asynchronous
// operations are thin wrappers over run_blocking.
#pragma once

#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "runtime/async/awaitable.hpp"
#include "runtime/async/loop.hpp"
#include "runtime/async/task.hpp"

namespace ornil::rt {

// Returns the coroutine's result or rethrows its error (CancelledError when it was cancelled).
// RuntimeError, before anything runs, when a loop is already running on this thread.
template <class T>
T run_blocking(Awaitable<T> main) {
  detail::Loop loop;
  Task<T> task = detail::spawn_in(Context::current().copy(), std::move(main));
  loop.run(task.core());
  return task.result();
}

// The host's asyncio.run: the same as run_blocking, under the name asynchronous code expects.
template <class T>
T run(Awaitable<T> main) {
  return run_blocking(std::move(main));
}

// Runs the coroutine to its end on a loop of its own, wherever it is called from: on this thread
// when no loop runs here (as run_blocking), otherwise on a new thread with a loop of its own while
// this thread, and so its loop, waits. For the few blocking operations that must work inside a
// running loop too. The coroutine runs in a copy of the caller's Context; it must not touch objects
// that belong to the caller's loop (its tasks, mutexes, sockets), since it runs on another one.
template <class T>
T run_on_own_loop(Awaitable<T> main) {
  if (!loop_running()) return run_blocking(std::move(main));
  std::shared_ptr<Context> context = Context::current().copy();
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  std::exception_ptr error;
  std::thread worker([&] {
    detail::ContextScope scope(context.get());
    try {
      if constexpr (std::is_void_v<T>) {
        run_blocking(std::move(main));
        result.emplace(true);
      } else {
        result.emplace(run_blocking(std::move(main)));
      }
    } catch (...) {
      error = std::current_exception();  // carried over to the caller's thread
    }
  });
  worker.join();
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace ornil::rt
