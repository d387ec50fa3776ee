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
#include <vector>

#include "runtime/async/context.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::agent {

// Appends `item` unless `items` holds it already.
void append_unique(std::vector<std::string>& items, const std::string& item);
// The steps as a new list value.
ornil::rt::Value step_list(const std::vector<std::string>& steps);

struct A2AStreamLinkage {
  const void* agent = nullptr;  // the agent whose stream this is
  std::string thread_id;
  std::unordered_map<std::string, std::string> tool_parent_steps;  // tool call id -> its record's step
  std::vector<std::string> completed_steps;    // own tool results with the sub-agent steps they report
  std::vector<std::string> coordinator_steps;  // the thread's earlier tool results, then own ones
  std::vector<std::string> own_result_steps;   // own tool results, added to the thread at the end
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
    std::vector<std::string> steps;
  };
  std::size_t max_threads_;
  std::size_t max_steps_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

}  // namespace ornil_agents::agent
