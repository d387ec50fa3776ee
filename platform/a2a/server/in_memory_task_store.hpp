// A task store in this process's memory, for one server's lifetime.
//
// A task that has ended (a terminal state, after which it never changes) is kept as its JSON text,
// a fraction of the memory of its objects, and read back from that text: every read gives the task
// as it was saved. Tasks that may still change are kept as the snapshots they were saved as. A long
// task's text is written on a worker (task_text.hpp); until it is, reads find the snapshot.
//
// The ended tasks together are held to max_ended_task_bytes (in_memory_task_store_options.hpp):
// past it the store lets go of those that ended longest ago, the last one to end always kept.
#pragma once

#include <list>
#include <string>
#include <unordered_map>
#include <variant>

#include "platform/a2a/server/in_memory_task_store_options.hpp"
#include "platform/a2a/server/task_store.hpp"

namespace ornil::a2a {

class InMemoryTaskStore : public TaskStore {
 public:
  InMemoryTaskStore() = default;
  explicit InMemoryTaskStore(InMemoryTaskStoreOptions options) : options_(options) {}

  rt::Awaitable<void> save(Task task) override;
  rt::Awaitable<std::optional<Task>> get(std::string task_id) override;
  rt::Awaitable<void> remove(std::string task_id) override;
  // Keep and hand out the snapshots themselves (of an ended task, one read from its text).
  rt::Awaitable<void> save_shared(std::shared_ptr<const Task> task) override;
  rt::Awaitable<std::shared_ptr<const Task>> get_shared(std::string task_id) override;

  std::size_t size() const noexcept { return tasks_.size(); }
  // What the ended tasks kept take, as counted against max_ended_task_bytes.
  std::size_t ended_task_bytes() const noexcept { return ended_bytes_; }

  // An ended task's count beside its text and its id: about what its entry in the map, its
  // bucket and its place in the order of ending take.
  static constexpr std::size_t kEntryBytes = 160;

 private:
  // A snapshot, or an ended task's JSON text.
  using Stored = std::variant<std::shared_ptr<const Task>, std::string>;
  // The ended tasks' ids, the one that ended longest ago first (each the key of its entry).
  using EndedOrder = std::list<const std::string*>;
  struct Entry {
    Stored stored;
    std::size_t ended_bytes = 0;            // counted against the bound; 0 for a task still going
    EndedOrder::iterator place_in_order{};  // valid when ended_bytes is not 0
  };
  using Tasks = std::unordered_map<std::string, Entry>;

  rt::Awaitable<void> keep(std::shared_ptr<const Task> task);
  // Counts the entry as an ended task of `bytes`, the newest, and lets go of the oldest past the bound.
  void count_ended(Tasks::iterator entry, std::size_t bytes);
  void uncount(Entry& entry);
  void forget(Tasks::iterator entry);
  void let_go_of_the_oldest();

  InMemoryTaskStoreOptions options_;
  Tasks tasks_;
  EndedOrder ended_;
  std::size_t ended_bytes_ = 0;
  bool letting_go_ = false;  // ended tasks were let go since the store was last under half its bound
};

}  // namespace ornil::a2a
