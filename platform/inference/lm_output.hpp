// What a model answers: its text, the tool calls it asks for and the tokens it used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/inference/message.hpp"
#include "runtime/value/value.hpp"

namespace ornil_inference {

struct TokenUsage {
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  bool operator==(const TokenUsage&) const = default;
};

// An ornil::rt::Object so a Value (a graph state, an event) can carry it.
struct LMOutput : ornil::rt::Object {
  std::string response;                   // the answer text; empty when the model only calls tools
  std::vector<ToolCall> tool_calls;       // empty when the model calls no tool
  std::optional<TokenUsage> token_usage;  // empty when the provider reports none
  // Why the model stopped, in the provider's own words ("stop", "end_turn", "STOP", ...).
  std::string finish_reason;

  std::string type_name() const override { return "LMOutput"; }
  std::string repr() const override;
};

}  // namespace ornil_inference
