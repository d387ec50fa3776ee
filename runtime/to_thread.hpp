// Blocking work on the worker pool, awaited from the loop: `co_await to_thread([&] { return read(); })`.
// The caller resumes on its own executor (and Context) with the function's result or error. If the
// caller is cancelled it resumes at once with CancelledError; the function still runs to its end on
// its worker (a thread cannot be interrupted) and its result is dropped. The loop does not finish
// while such work is in flight.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/awaitable.hpp"

namespace ornil::rt {
namespace detail {

// Runs `work` on the pool and resumes the caller afterwards; `work` must not throw.
Awaitable<void> run_on_worker(std::function<void()> work);

}  // namespace detail

template <class F>
Awaitable<std::invoke_result_t<F&>> to_thread(F fn) {
  using R = std::invoke_result_t<F&>;
  struct Outcome {
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
    std::exception_ptr error;
  };
  auto outcome = std::make_shared<Outcome>();
  co_await detail::run_on_worker([fn = std::move(fn), outcome]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        outcome->value.emplace(true);
      } else {
        outcome->value.emplace(fn());
      }
    } catch (...) {
      outcome->error = std::current_exception();  // carried over to the caller, not handled here
    }
  });
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome->value);
}

}  // namespace ornil::rt
