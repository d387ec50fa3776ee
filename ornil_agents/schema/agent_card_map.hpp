// A text-keyed mapping of A2A agent cards that a validated record can hold as a field: built from a
// mapping whose values are cards or card mappings, kept in the order given.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/a2a/types/agent_card.hpp"
#include "runtime/value/record.hpp"

namespace ornil_agents::schema {

class AgentCardMap {
 public:
  using Entry = std::pair<std::string, ::ornil::a2a::AgentCard>;

  size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  // Insert or replace; a replaced key keeps its position.
  void set(std::string key, ::ornil::a2a::AgentCard card);
  const ::ornil::a2a::AgentCard* find(std::string_view key) const;
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  bool operator==(const AgentCardMap&) const;

 private:
  std::vector<Entry> entries_;
};

}  // namespace ornil_agents::schema

namespace ornil::rt {

template <>
struct FieldCodec<ornil_agents::schema::AgentCardMap> {
  static std::string label() { return "dict[str, AgentCard]"; }
  static bool exact(const Value& v) { return v.is_map(); }
  static bool load(const Value& input, ornil_agents::schema::AgentCardMap& out, FieldIssues& issues);
  static Value read(const ornil_agents::schema::AgentCardMap& v, const DumpOptions* dump);
};

}  // namespace ornil::rt
