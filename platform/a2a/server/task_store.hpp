// Where a server keeps its tasks. Asynchronous, so that a store may live elsewhere; every task
// handed out is a copy, so a caller never changes a stored task by accident.
#pragma once

#include <optional>
#include <string>

#include "platform/a2a/types/task.hpp"
#include "runtime/async/awaitable.hpp"

namespace ornil::a2a {

class TaskStore {
 public:
  virtual ~TaskStore() = default;

  // Adds the task or replaces the one with its id.
  virtual rt::Awaitable<void> save(Task task) = 0;
  virtual rt::Awaitable<std::optional<Task>> get(std::string task_id) = 0;
  virtual rt::Awaitable<void> remove(std::string task_id) = 0;
};

}  // namespace ornil::a2a
