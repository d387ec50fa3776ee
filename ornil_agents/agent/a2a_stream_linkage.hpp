// The step linkage one A2A event stream keeps: which record announced each tool call, which tool
// steps it has completed, its opening status step, and the thread's earlier tool results it
// carries over. Each stream holds its own, in a context variable of the consuming task (the
// graph's nodes and tool tasks see it too), so two streams on one thread never touch each other's.
//
// Across streams of one thread only the coordinator list carries over: a stream starts from the
// thread's list as it stands then and adds its own tool-result steps to it when it ends.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "runtime/async/context.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::agent {

// Step ids in the order they were first added, each once. A turn may add tens of thousands, so a
// repeat is found by hash, not by a scan of the list.
class StepIds {
 public:
  StepIds() = default;
  explicit StepIds(const std::vector<std::string>& steps);

  void add(const std::string& step);
  // Forgets the oldest until at most `count` are left.
  void keep_latest(std::size_t count);

  const std::vector<std::string>& items() const noexcept { return items_; }
  bool empty() const noexcept { return items_.empty(); }

 private:
  std::vector<std::string> items_;
  std::unordered_set<std::string> held_;
};

// The steps as a new list value.
ornil::rt::Value step_list(const std::vector<std::string>& steps);
// The step ids of `first` then `second` as one list, each once at its first place, told apart as
// rt::Value's == does: texts and numbers by hash, anything else (no step id) by comparison.
ornil::rt::List merge_step_ids(const ornil::rt::List& first, const ornil::rt::List& second);

struct A2AStreamLinkage {
  const void* agent = nullptr;  // the agent whose stream this is
  std::string thread_id;
  std::unordered_map<std::string, std::string> tool_parent_steps;  // tool call id -> its record's step
  StepIds completed_steps;    // own tool results with the sub-agent steps they report
  StepIds coordinator_steps;  // the thread's earlier tool results, then own ones
  StepIds own_result_steps;   // own tool results, added to the thread at the end
  std::string last_status_step_id;
};

// The linkage of the A2A event stream running in this context (null outside one, or without a
// thread identifier).
extern ornil::rt::ContextVar<std::shared_ptr<A2AStreamLinkage>> A2A_STREAM_LINKAGE_CVAR;

// How many threads an agent remembers tool results for, least recently used out.
inline constexpr std::size_t MAX_COORDINATOR_THREADS = 1024;
// How many tool-result steps it keeps per thread, the latest.
inline constexpr std::size_t MAX_COORDINATOR_STEPS_PER_THREAD = 256;

// The tool-result steps of every thread of one agent, across its streams, without repeats.
class CoordinatorStepTable {
 public:
  explicit CoordinatorStepTable(std::size_t max_threads = MAX_COORDINATOR_THREADS,
                                std::size_t max_steps = MAX_COORDINATOR_STEPS_PER_THREAD)
      : max_threads_(max_threads), max_steps_(max_steps) {}

  // The thread's steps (empty when it has none); counts as a use.
  std::vector<std::string> steps(const std::string& thread_id);
  // Adds `steps` after the thread's own, without repeats, keeps the latest max_steps and, for a new
  // thread over the bound, forgets the least recently used one.
  void add(const std::string& thread_id, const std::vector<std::string>& steps);

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  bool contains(const std::string& thread_id) const { return index_.count(thread_id) > 0; }

 private:
  struct Entry {
    std::string thread_id;
    StepIds steps;
  };
  std::size_t max_threads_;
  std::size_t max_steps_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

}  // namespace ornil_agents::agent
