/*
 * Builds the channel list through chained declarations. Each one ends in add, which refuses empty
 * and repeated keys, so find has at most one match.
 */
#include "platform/graph/schema.hpp"

#include "platform/graph/add_messages.hpp"
#include "platform/graph/errors.hpp"

namespace ornil::lg {

StateSchema& StateSchema::add(ChannelSpec spec) {
  if (spec.key.empty()) throw InvalidGraphError("a state key needs a name");
  if (find(spec.key)) throw InvalidGraphError("state key '" + spec.key + "' is declared twice");
  channels_.push_back(std::move(spec));
  return *this;
}

StateSchema& StateSchema::last_value(std::string key) {
  return add({std::move(key), ChannelKind::LastValue, {}, {}});
}

// The callable is checked here because apply_writes calls it without looking.
StateSchema& StateSchema::reducer(std::string key, Reducer reducer, std::optional<rt::Value> initial) {
  if (!reducer) throw InvalidGraphError("state key '" + key + "' needs a reducer");
  return add({std::move(key), ChannelKind::Reduced, std::move(reducer), std::move(initial)});
}

StateSchema& StateSchema::messages(std::string key) {
  // The empty list sends even the first write through add_messages, so it is normalised and given
  // ids like later ones.
  return reducer(std::move(key), add_messages, rt::make_list());
}

StateSchema& StateSchema::is_last_step(std::string key) {
  return add({std::move(key), ChannelKind::IsLastStep, {}, {}});
}

StateSchema& StateSchema::remaining_steps(std::string key) {
  return add({std::move(key), ChannelKind::RemainingSteps, {}, {}});
}

// A linear scan in declaration order. The pointer is into channels_, so a later declaration may
// invalidate it.
const ChannelSpec* StateSchema::find(std::string_view key) const {
  for (const auto& channel : channels_)
    if (channel.key == key) return &channel;
  return nullptr;
}

}  // namespace ornil::lg
