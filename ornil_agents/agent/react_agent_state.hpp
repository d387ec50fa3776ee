// What every node of the ReAct graph reads and writes: the module's constants, the graph state
// schema and the record of one tool call.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "ornil_agents/schema/hitl.hpp"
#include "platform/graph/schema.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::agent {

inline constexpr std::string_view DEFAULT_INSTRUCTION =
    "You are a helpful assistant. Use the available tools to help answer questions.";
// A tool offering this streaming operation is run in streaming mode (BaseTool::has_streaming).
inline constexpr std::string_view TOOL_RUN_STREAMING_METHOD = "arun_streaming";
// The state key of the tool output manager, and the key a tool run's configuration carries it under.
inline constexpr std::string_view TOOL_OUTPUT_MANAGER_KEY = "tool_output_manager";
// The key a tool run's configuration carries the current tool call's identifier under.
inline constexpr std::string_view CALL_ID_KEY = "call_id";

// The ReAct graph's state:
//
//   "messages"             add_messages: appended, a message whose id is present replaced
//   "is_last_step"         managed: true at the last step the recursion limit allows
//   "remaining_steps"      managed: the steps the recursion limit still allows
//   "event_emitter"        last value: the run's emitter (or null)
//   "artifacts"            last value: the run's artifact payloads
//   "references"           add_references_chunks: reference chunks, accumulated
//   "metadata"             last value: the request metadata of the run
//   "tool_output_manager"  last value: the agent's tool output manager (or null)
//   "total_usage"          add_usage_metadata: the run's token usage, accumulated
//
// It holds no thread identifier: the thread comes from the run configuration.
struct ReactAgentState {
  static const ornil::lg::StateSchema& schema();
};

// What one tool call needs besides the call itself; built by the tools step, one per call.
struct ToolCallContext {
  ornil::rt::Value config;             // the graph run config handed to the tools node, or null
  ornil::rt::Value state;              // the graph state at the tools step (a mapping)
  ornil::rt::Value pending_artifacts;  // the one list all calls of the step gather artifacts into
  // The approval gate's decision for this call; none when the tool needs no approval or the check
  // failed.
  std::optional<schema::ApprovalDecision> hitl_decision = std::nullopt;
  // The step's slots for running tools, one taken while the tool runs; none: no bound.
  std::shared_ptr<ornil::rt::Semaphore> run_slots = nullptr;

  bool operator==(const ToolCallContext& other) const {
    return config == other.config && state == other.state && pending_artifacts == other.pending_artifacts &&
           hitl_decision == other.hitl_decision && run_slots == other.run_slots;
  }
};

}  // namespace ornil_agents::agent
