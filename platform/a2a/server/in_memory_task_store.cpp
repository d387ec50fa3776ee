#include "platform/a2a/server/in_memory_task_store.hpp"

namespace ornil::a2a {

rt::Awaitable<void> InMemoryTaskStore::save(Task task) {
  std::string id = task.id;
  tasks_.insert_or_assign(std::move(id), std::move(task));
  co_return;
}

rt::Awaitable<std::optional<Task>> InMemoryTaskStore::get(std::string task_id) {
  auto found = tasks_.find(task_id);
  if (found == tasks_.end()) co_return std::nullopt;
  co_return found->second;
}

rt::Awaitable<void> InMemoryTaskStore::remove(std::string task_id) {
  tasks_.erase(task_id);
  co_return;
}

}  // namespace ornil::a2a
