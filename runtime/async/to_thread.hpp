// Blocking work on the worker pool, awaited from the loop: `co_await to_thread([&] { return read(); })`.
// The caller resumes on its own executor (and Context) with the function's result or error. If the
// caller is cancelled it resumes at once with CancelledError. A function no worker has started yet
// then never starts (its captures are destroyed on the loop); one already started runs to its end
// on its worker (a thread cannot be interrupted) and its result is dropped. The loop does not
// finish while started work is in flight, so a program that stops, cancelling its tasks, waits
// for the longest call already running and for none still queued.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/async/awaitable.hpp"

namespace ornil::rt {
namespace detail {

// As many workers as the host's default executor: min(32, cores + 4).
unsigned worker_count();

// Runs `work` on the pool and resumes the caller afterwards; `work` must not throw. A caller
// cancelled before a worker took the job resumes at once and `work` never runs.
Awaitable<void> run_on_worker(std::function<void()> work);

// Runs `work` (which must not throw) on the workers of the pool, from jobs of their own, one per
// worker, without awaiting them. Each job, once it has run `work`, holds its worker until every
// worker not busy with other work has started one (at most `spread`), so that each free worker
// takes one. A worker busy with other work meanwhile may be passed over: the job left for it may
// run on a free worker again. Returns the number of jobs.
unsigned run_on_each_worker(void (*work)(), std::chrono::milliseconds spread);

}  // namespace detail

namespace detail {

template <class R>
struct WorkerOutcome {
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
  std::exception_ptr error;
};

// Calls fn on the worker and records its outcome.
template <class F, class R>
void call_recording(F& fn, WorkerOutcome<R>& outcome) noexcept {
  try {
    if constexpr (std::is_void_v<R>) {
      fn();
      outcome.value.emplace(true);
    } else {
      outcome.value.emplace(fn());
    }
  } catch (...) {
    outcome.error = std::current_exception();  // carried over to the caller, not handled here
  }
}

template <class F, class R>
std::function<void()> recording_job(F fn, std::shared_ptr<WorkerOutcome<R>> outcome) {
  return [fn = std::move(fn), outcome = std::move(outcome)]() mutable { call_recording(fn, *outcome); };
}

template <class R>
Awaitable<R> await_worker(std::function<void()> job, std::shared_ptr<WorkerOutcome<R>> outcome) {
  co_await run_on_worker(std::move(job));
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome->value);
}

}  // namespace detail

// Note for callers on GCC 12: a lambda temporary whose captures have destructors, written inside a
// co_await expression (`co_await to_thread([p = ptr] {...})`), is destroyed twice by that compiler.
// Name the lambda first (`auto work = [p = ptr] {...}; co_await to_thread(std::move(work));`).
template <class F>
Awaitable<std::invoke_result_t<F&>> to_thread(F fn) {
  using R = std::invoke_result_t<F&>;
  auto outcome = std::make_shared<detail::WorkerOutcome<R>>();
  return detail::await_worker<R>(detail::recording_job(std::move(fn), outcome), outcome);
}

}  // namespace ornil::rt
