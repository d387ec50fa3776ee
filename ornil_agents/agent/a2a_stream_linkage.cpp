#include "ornil_agents/agent/a2a_stream_linkage.hpp"

#include <algorithm>

namespace ornil_agents::agent {

namespace rt = ornil::rt;

rt::ContextVar<std::shared_ptr<A2AStreamLinkage>> A2A_STREAM_LINKAGE_CVAR("ornil_agents_a2a_stream_linkage",
                                                                          nullptr);

void append_unique(std::vector<std::string>& items, const std::string& item) {
  if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
}

rt::Value step_list(const std::vector<std::string>& steps) {
  rt::List list;
  list.reserve(steps.size());
  for (const std::string& step : steps) list.push_back(rt::Value(step));
  return rt::Value(std::move(list));
}

std::vector<std::string> CoordinatorStepTable::steps(const std::string& thread_id) {
  auto found = index_.find(thread_id);
  if (found == index_.end()) return {};
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->steps;
}

void CoordinatorStepTable::add(const std::string& thread_id, const std::vector<std::string>& steps) {
  if (steps.empty()) return;
  auto found = index_.find(thread_id);
  if (found == index_.end()) {
    entries_.push_front(Entry{thread_id, {}});
    found = index_.emplace(thread_id, entries_.begin()).first;
    if (entries_.size() > max_threads_) {
      index_.erase(entries_.back().thread_id);
      entries_.pop_back();
    }
  } else {
    entries_.splice(entries_.begin(), entries_, found->second);
  }
  std::vector<std::string>& kept = found->second->steps;
  for (const std::string& step : steps) append_unique(kept, step);
  if (kept.size() > max_steps_)
    kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(max_steps_));
}

}  // namespace ornil_agents::agent
