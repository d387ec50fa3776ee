// A step whose work grows with the model's turn (a record, a tool call each) lets the loop run its
// other work, a server's other clients, between every few hundred items:
//
//   for (std::size_t i = 0; i < items.size(); ++i) {
//     if (detail::loop_turn_due(i)) co_await rt::sleep(0);
//     ...
//   }
#pragma once

#include <cstddef>

namespace ornil_agents::agent::detail {

inline constexpr std::size_t ITEMS_PER_LOOP_TURN = 256;

// Whether the loop gets a turn before item `index` of a long run.
constexpr bool loop_turn_due(std::size_t index) noexcept {
  return index > 0 && index % ITEMS_PER_LOOP_TURN == 0;
}

}  // namespace ornil_agents::agent::detail
