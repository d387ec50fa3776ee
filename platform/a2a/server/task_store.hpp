// Where a server keeps its tasks. Asynchronous, so that a store may live elsewhere; every task
// handed out by get() is a copy, so a caller never changes a stored task by accident.
//
// save_shared() and get_shared() pass snapshots instead, for a store that can keep them as they
// are (the in-memory one): no copy of a whole task per event or per read. A snapshot that
// get_shared() handed out never changes. The request handler, the one writer of its runs' tasks,
// keeps the snapshot it saved and changes it in place only while no one but itself and the store
// holds it; otherwise it saves a changed copy. By default both go through save() and get().
#pragma once

#include <memory>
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

  virtual rt::Awaitable<void> save_shared(std::shared_ptr<const Task> task);
  // Null when there is no task of that id.
  virtual rt::Awaitable<std::shared_ptr<const Task>> get_shared(std::string task_id);
};

}  // namespace ornil::a2a
