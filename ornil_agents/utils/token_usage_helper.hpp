// Token usage: the mapping the whole system passes around, the keys it travels under, the reducer
// that accumulates it, and where it is found in model replies, tool outputs and agent results.
//
// A usage mapping holds "input_tokens", "output_tokens" and "total_tokens" (counts, summed on their
// own: a total is never recomputed from the other two) and optionally "input_token_details" and
// "output_token_details" (name -> count, summed name by name). Missing usage is a null Value,
// never an all-zero mapping. Values found are handed back as they are (the same map, not a copy).
#pragma once

#include <string_view>

#include "platform/chat/messages.hpp"
#include "platform/graph/command.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::utils {

// The usage of one model reply or tool call (message attribute, tool output key, command update
// key, tool message response metadata key).
inline constexpr std::string_view USAGE_METADATA_KEY = "usage_metadata";
// Usage accumulated over a run (graph state, run result's final state, A2A events and metadata).
inline constexpr std::string_view TOTAL_USAGE_KEY = "total_usage";
// The usage of one step (A2A events and metadata).
inline constexpr std::string_view STEP_USAGE_KEY = "step_usage";

// The state reducer of "total_usage". A null side gives the other side itself; otherwise a new
// mapping with the three counts always written and each details mapping written when either side
// has a non-empty one. Other keys are dropped. TypeError for a side that is not a mapping, a count
// that is not a number, or a details value that is not a mapping.
ornil::rt::Value add_usage_metadata(const ornil::rt::Value& cur_accumulated_token_usage,
                                    const ornil::rt::Value& new_token_usage);

// {} or {"total_usage": the reply's usage} when it has one.
ornil::rt::Value extract_and_update_token_usage_from_ai_message(const ornil::lc::AIMessage& ai_message);

// A tool output's usage: a mapping's "usage_metadata", a command's (extract_token_usage_from_command),
// or the usage of a model reply object; null otherwise. Tool outputs come from anywhere (remote and
// MCP tools included), so a usage value that the reducer could not add is dropped with a warning
// instead of being handed on to fail the run later.
ornil::rt::Value extract_token_usage_from_tool_output(const ornil::rt::Value& tool_output);

// A command update's "usage_metadata" when the key is there (even when null); otherwise the sum of
// the "usage_metadata" entries of its messages' response metadata (one message's value itself when
// only one carries usage); null when none does. Like tool outputs, a malformed update, a message
// that is not a message, or malformed usage is skipped with a warning.
ornil::rt::Value extract_token_usage_from_command(const ornil::lg::Command& command);

// The "total_usage" of an agent run result's "full_final_state"; null when the result or the state
// is not a mapping or the key is missing.
ornil::rt::Value extract_token_usage_from_agent_response(const ornil::rt::Value& agent_response);

namespace detail {
// Name by name, current count plus new count (a missing name counts 0), in a new mapping.
ornil::rt::Value merge_token_details(const ornil::rt::Map& current, const ornil::rt::Map& new_details);
}  // namespace detail

}  // namespace ornil_agents::utils
