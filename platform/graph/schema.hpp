// The state schema: every state key with its channel kind.
//
//   last value  an update replaces the value
//   reducer     an update is merged: reducer(current, update); the first write is stored as it is,
//               or merged into `initial` when the channel has one
//   managed     "is_last_step" / "remaining_steps": never written, recomputed for every step from
//               the run's recursion limit and shown only to nodes and routers
//
// A key holds nothing until the input or a node writes it. Values may be anything a Value holds,
// live objects included.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/value/value.hpp"

namespace ornil::lg {

using Reducer = std::function<rt::Value(const rt::Value& current, const rt::Value& update)>;

enum class ChannelKind { LastValue, Reduced, IsLastStep, RemainingSteps };

struct ChannelSpec {
  std::string key;
  ChannelKind kind = ChannelKind::LastValue;
  Reducer reducer;                   // for Reduced
  std::optional<rt::Value> initial;  // for Reduced: merged into before the first write
};

class StateSchema {
 public:
  StateSchema& last_value(std::string key);
  StateSchema& reducer(std::string key, Reducer reducer, std::optional<rt::Value> initial = std::nullopt);
  // "messages" style channel: add_messages starting from an empty list.
  StateSchema& messages(std::string key = "messages");
  StateSchema& is_last_step(std::string key = "is_last_step");
  StateSchema& remaining_steps(std::string key = "remaining_steps");

  // In declaration order. InvalidGraphError for a key declared twice is raised when declaring.
  const std::vector<ChannelSpec>& channels() const noexcept { return channels_; }
  const ChannelSpec* find(std::string_view key) const;

 private:
  StateSchema& add(ChannelSpec spec);
  std::vector<ChannelSpec> channels_;
};

}  // namespace ornil::lg
