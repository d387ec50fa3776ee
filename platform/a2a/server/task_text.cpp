#include "platform/a2a/server/task_text.hpp"

#include "runtime/async/loop_turns.hpp"

namespace ornil::a2a {

bool long_task(const Task& task) {
  std::size_t items = task.status.message ? 1 + task.status.message->parts.size() : 0;
  // Counts a message or an artifact with its parts; true once past the bound.
  const auto past_bound = [&items](const auto& holders) {
    for (const auto& holder : holders) {
      items += 1 + holder.parts.size();
      if (items > rt::ITEMS_PER_LOOP_TURN) return true;
    }
    return false;
  };
  return items > rt::ITEMS_PER_LOOP_TURN || (task.history && past_bound(*task.history)) ||
         (task.artifacts && past_bound(*task.artifacts));
}

}  // namespace ornil::a2a
