/*
 * Wraps a mutex-guarded map in coroutines: aget and aput do their work at once through get and
 * put, without suspending while the lock is held.
 */
#include "platform/graph/checkpoint.hpp"

namespace ornil::lg {

std::optional<rt::Value> InMemorySaver::get(const std::string& thread_id) {
  std::lock_guard lock(mutex_);
  auto found = states_.find(thread_id);
  if (found == states_.end()) return std::nullopt;
  return found->second.deep_copy();
}

void InMemorySaver::put(std::string thread_id, const rt::Value& state) {
  // Copied before the lock is taken, so a large state doesn't hold up other threads.
  rt::Value copy = state.deep_copy();
  std::lock_guard lock(mutex_);
  states_.insert_or_assign(std::move(thread_id), std::move(copy));
}

rt::Awaitable<std::optional<rt::Value>> InMemorySaver::aget(std::string thread_id) {
  co_return get(thread_id);
}

rt::Awaitable<void> InMemorySaver::aput(std::string thread_id, rt::Value state) {
  put(std::move(thread_id), state);
  co_return;
}

}  // namespace ornil::lg
