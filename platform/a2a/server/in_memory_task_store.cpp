#include "platform/a2a/server/in_memory_task_store.hpp"

namespace ornil::a2a {

rt::Awaitable<void> TaskStore::save_shared(std::shared_ptr<const Task> task) { co_await save(*task); }

rt::Awaitable<std::shared_ptr<const Task>> TaskStore::get_shared(std::string task_id) {
  std::optional<Task> task = co_await get(std::move(task_id));
  if (!task) co_return nullptr;
  co_return std::make_shared<const Task>(std::move(*task));
}

rt::Awaitable<void> InMemoryTaskStore::save(Task task) {
  std::string id = task.id;
  tasks_.insert_or_assign(std::move(id), std::make_shared<const Task>(std::move(task)));
  co_return;
}

rt::Awaitable<std::optional<Task>> InMemoryTaskStore::get(std::string task_id) {
  auto found = tasks_.find(task_id);
  if (found == tasks_.end()) co_return std::nullopt;
  co_return *found->second;
}

rt::Awaitable<void> InMemoryTaskStore::remove(std::string task_id) {
  tasks_.erase(task_id);
  co_return;
}

rt::Awaitable<void> InMemoryTaskStore::save_shared(std::shared_ptr<const Task> task) {
  // The key is read before the snapshot moves into the map, which keeps it alive.
  const std::string& id = task->id;
  tasks_.insert_or_assign(id, std::move(task));
  co_return;
}

rt::Awaitable<std::shared_ptr<const Task>> InMemoryTaskStore::get_shared(std::string task_id) {
  auto found = tasks_.find(task_id);
  co_return found == tasks_.end() ? nullptr : found->second;
}

}  // namespace ornil::a2a
