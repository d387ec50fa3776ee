/*
 * Keeps agent cards in a vector searched linearly by key, and converts between that map and
 * runtime values for record fields. Entries enter only through set(), so keys stay unique, which
 * find() and the equality test rely on.
 */
#include "ornil_agents/schema/agent_card_map.hpp"

#include <algorithm>
#include <memory>

namespace ornil_agents::schema {

void AgentCardMap::set(std::string key, ::ornil::a2a::AgentCard card) {
  for (auto& entry : entries_) {
    if (entry.first == key) {
      entry.second = std::move(card);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(card));
}

const ::ornil::a2a::AgentCard* AgentCardMap::find(std::string_view key) const {
  for (const auto& entry : entries_)
    if (entry.first == key) return &entry.second;
  return nullptr;
}

bool AgentCardMap::operator==(const AgentCardMap& other) const {
  // With unique keys, equal sizes and a match for each entry are enough, whatever the order: {a,
  // b} equals {b, a}.
  if (size() != other.size()) return false;
  return std::all_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    const ::ornil::a2a::AgentCard* theirs = other.find(entry.first);
    return theirs && *theirs == entry.second;
  });
}

}  // namespace ornil_agents::schema

namespace ornil::rt {

using ornil_agents::schema::AgentCardMap;

bool FieldCodec<AgentCardMap>::load(const Value& input, AgentCardMap& out, FieldIssues& issues) {
  if (!input.is_map()) {
    issues.add("Input should be a valid dictionary", "dict_type");
    return false;
  }
  AgentCardMap cards;
  bool ok = true;
  for (const auto& [key, value] : input.as_map()) {
    LocScope at(issues, key);
    ::ornil::a2a::AgentCard card;
    // A card that fails does not end the loop, so one pass collects the issues of all entries.
    if (FieldCodec<::ornil::a2a::AgentCard>::load(value, card, issues))
      cards.set(key, std::move(card));
    else
      ok = false;
  }
  // With one bad card among three, out keeps its former content.
  if (ok) out = std::move(cards);
  return ok;
}

Value FieldCodec<AgentCardMap>::read(const AgentCardMap& v, const DumpOptions* dump) {
  Map out;
  for (const auto& [key, card] : v) out.set(key, FieldCodec<::ornil::a2a::AgentCard>::read(card, dump));
  return Value(std::move(out));
}

}  // namespace ornil::rt
