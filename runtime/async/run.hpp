// Running a coroutine to its end from ordinary code: a fresh loop on this thread, the coroutine as its
// main task (with a copy of the thread's current Context), then, once it is done, the cancellation of
// every task still alive and the draining of the remaining work. The blocking twins of asynchronous
// operations are thin wrappers over run_blocking.
#pragma once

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

}  // namespace ornil::rt
