// A task store in this process's memory, for one server's lifetime.
#pragma once

#include <unordered_map>

#include "platform/a2a/server/task_store.hpp"

namespace ornil::a2a {

class InMemoryTaskStore : public TaskStore {
 public:
  rt::Awaitable<void> save(Task task) override;
  rt::Awaitable<std::optional<Task>> get(std::string task_id) override;
  rt::Awaitable<void> remove(std::string task_id) override;
  // Keep and hand out the snapshots themselves.
  rt::Awaitable<void> save_shared(std::shared_ptr<const Task> task) override;
  rt::Awaitable<std::shared_ptr<const Task>> get_shared(std::string task_id) override;

  std::size_t size() const noexcept { return tasks_.size(); }

 private:
  std::unordered_map<std::string, std::shared_ptr<const Task>> tasks_;
};

}  // namespace ornil::a2a
