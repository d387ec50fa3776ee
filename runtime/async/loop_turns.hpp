// Long work on the loop in slices: a step whose work grows with its input (a record per tool call
// of a model's turn, a message per entry of a task's history) lets the loop run its other work, a
// server's other clients, between every few hundred items:
//
//   for (std::size_t i = 0; i < items.size(); ++i) {
//     if (rt::loop_turn_due(i)) co_await rt::next_loop_turn();
//     ...
//   }
//
// Pure work on data that no one else touches may go to a worker instead (to_thread.hpp).
#pragma once

#include <cstddef>

#include "runtime/async/awaitable.hpp"
#include "runtime/async/timeout.hpp"

namespace ornil::rt {

inline constexpr std::size_t ITEMS_PER_LOOP_TURN = 256;

// Whether the loop gets a turn before item `index` of a long run.
constexpr bool loop_turn_due(std::size_t index) noexcept {
  return index > 0 && index % ITEMS_PER_LOOP_TURN == 0;
}

// Resumes once the loop has polled for its other work (a timer, so its sockets are seen too).
inline Awaitable<void> next_loop_turn() { return sleep(0); }

}  // namespace ornil::rt
