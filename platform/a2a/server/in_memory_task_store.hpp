// A task store in this process's memory, for one server's lifetime.
//
// A task that has ended (a terminal state, after which it never changes) is kept as its JSON text,
// a fraction of the memory of its objects, and read back from that text: every read gives the task
// as it was saved. Tasks that may still change are kept as the snapshots they were saved as. A long
// task's text is written on a worker (task_text.hpp); until it is, reads find the snapshot.
#pragma once

#include <string>
#include <unordered_map>
#include <variant>

#include "platform/a2a/server/task_store.hpp"

namespace ornil::a2a {

class InMemoryTaskStore : public TaskStore {
 public:
  rt::Awaitable<void> save(Task task) override;
  rt::Awaitable<std::optional<Task>> get(std::string task_id) override;
  rt::Awaitable<void> remove(std::string task_id) override;
  // Keep and hand out the snapshots themselves (of an ended task, one read from its text).
  rt::Awaitable<void> save_shared(std::shared_ptr<const Task> task) override;
  rt::Awaitable<std::shared_ptr<const Task>> get_shared(std::string task_id) override;

  std::size_t size() const noexcept { return tasks_.size(); }

 private:
  // A snapshot, or an ended task's JSON text.
  using Stored = std::variant<std::shared_ptr<const Task>, std::string>;

  rt::Awaitable<void> keep(std::shared_ptr<const Task> task);

  std::unordered_map<std::string, Stored> tasks_;
};

}  // namespace ornil::a2a
