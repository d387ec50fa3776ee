#include "ornil_agents/agent/a2a_stream_linkage.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace ornil_agents::agent {

namespace rt = ornil::rt;

rt::ContextVar<std::shared_ptr<A2AStreamLinkage>> A2A_STREAM_LINKAGE_CVAR("ornil_agents_a2a_stream_linkage",
                                                                          nullptr);

StepIds::StepIds(const std::vector<std::string>& steps) {
  for (const std::string& step : steps) add(step);
}

void StepIds::add(const std::string& step) {
  if (held_.insert(step).second) items_.push_back(step);
}

void StepIds::keep_latest(std::size_t count) {
  if (items_.size() <= count) return;
  const auto forgotten = items_.end() - static_cast<std::ptrdiff_t>(count);
  for (auto step = items_.begin(); step != forgotten; ++step) held_.erase(*step);
  items_.erase(items_.begin(), forgotten);
}

rt::Value step_list(const std::vector<std::string>& steps) {
  rt::List list;
  list.reserve(steps.size());
  for (const std::string& step : steps) list.push_back(rt::Value(step));
  return rt::Value(std::move(list));
}

namespace {

// The ids seen so far, told apart as rt::Value's == does: texts and numbers by hash (an int equals a
// double of its value), anything else, which is no step id, one by one. A text is held as a view
// of the id given, which must outlive the set.
class SeenIds {
 public:
  // Whether `id` is new, remembering it.
  bool insert(const rt::Value& id) {
    if (id.is_text()) return texts_.insert(std::string_view(id.as_text())).second;
    if (id.is_double()) {
      const double value = id.as_double();
      if (ints_as_doubles_.count(value) > 0) return false;
      return doubles_.insert(value).second;
    }
    if (id.is_number()) {
      const std::int64_t value = id.as_int();
      if (doubles_.count(static_cast<double>(value)) > 0) return false;
      ints_as_doubles_.insert(static_cast<double>(value));
      return ints_.insert(value).second;
    }
    if (std::find(others_.begin(), others_.end(), id) != others_.end()) return false;
    others_.push_back(id);
    return true;
  }

 private:
  std::unordered_set<std::string_view> texts_;
  std::unordered_set<std::int64_t> ints_;
  std::unordered_set<double> ints_as_doubles_;
  std::unordered_set<double> doubles_;
  rt::List others_;
};

}  // namespace

rt::List merge_step_ids(const rt::List& first, const rt::List& second) {
  rt::List merged;
  SeenIds seen;  // views of the ids of both lists, which outlive it
  for (const rt::List* ids : {&first, &second})
    for (const rt::Value& id : *ids)
      if (seen.insert(id)) merged.push_back(id);
  return merged;
}

std::vector<std::string> CoordinatorStepTable::steps(const std::string& thread_id) {
  auto found = index_.find(thread_id);
  if (found == index_.end()) return {};
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->steps.items();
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
  StepIds& kept = found->second->steps;
  for (const std::string& step : steps) kept.add(step);
  kept.keep_latest(max_steps_);
}

}  // namespace ornil_agents::agent
