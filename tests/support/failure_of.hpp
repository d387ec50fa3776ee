// What awaiting a piece of work raised, for a test to check: its kind with
// EXPECT_THROW(std::rethrow_exception(failure), Kind) or rt::error_type_name, its text with
// rt::error_text.
#pragma once

#include <exception>
#include <utility>

#include "runtime/async/awaitable.hpp"

namespace ornil::testing {

// Null when the work raised nothing. Whatever it raised is caught, cancellation included: a test
// awaiting a task it cancelled checks that the task ended cancelled.
template <class Work>
ornil::rt::Awaitable<std::exception_ptr> failure_of(Work work) {
  try {
    (void)co_await std::move(work);
  } catch (...) {
    co_return std::current_exception();
  }
  co_return nullptr;
}

}  // namespace ornil::testing
