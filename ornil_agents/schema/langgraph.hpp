// LangGraph-related schema definitions for agent tool interactions: the result of one tool call and
// the inputs of the automatic storage of a tool's output.
//
// Plain data records: every field is given at construction, in declaration order, with no
// defaults (a caller without usage passes std::nullopt); nothing is checked; fields stay assignable.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/chat/base_tool.hpp"
#include "platform/chat/messages.hpp"
#include "platform/chat/usage.hpp"
#include "platform/core/chunk.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::schema {

// Container for the results of a single tool call execution.
struct ToolCallResult {
  // As a rule tool messages; a tool's command may hand over ready-made messages of any kind.
  std::vector<ornil::lc::MessagePtr> messages;
  ornil::rt::List artifacts;  // artifact payload mappings
  ornil::rt::Map metadata_delta;
  std::vector<std::shared_ptr<ornil_core::Chunk>> references;
  std::optional<ornil::lc::UsageMetadata> step_usage;

  ToolCallResult(std::vector<ornil::lc::MessagePtr> messages, ornil::rt::List artifacts,
                 ornil::rt::Map metadata_delta, std::vector<std::shared_ptr<ornil_core::Chunk>> references,
                 std::optional<ornil::lc::UsageMetadata> step_usage)
      : messages(std::move(messages)),
        artifacts(std::move(artifacts)),
        metadata_delta(std::move(metadata_delta)),
        references(std::move(references)),
        step_usage(std::move(step_usage)) {}

  bool operator==(const ToolCallResult&) const = default;
};

// Parameters required for automatically storing tool outputs.
struct ToolStorageParams {
  std::shared_ptr<ornil::lc::BaseTool> tool;  // its store_final_output() decides
  ornil::rt::Value tool_output;               // as the tool returned it, null included
  ornil::rt::Map tool_call;                   // the model's call; the tool's name under "name"
  std::string tool_call_id;
  ornil::rt::Map resolved_args;  // after references to stored outputs were resolved
  ornil::rt::Map state;          // the graph state the call ran in

  ToolStorageParams(std::shared_ptr<ornil::lc::BaseTool> tool, ornil::rt::Value tool_output,
                    ornil::rt::Map tool_call, std::string tool_call_id, ornil::rt::Map resolved_args,
                    ornil::rt::Map state)
      : tool(std::move(tool)),
        tool_output(std::move(tool_output)),
        tool_call(std::move(tool_call)),
        tool_call_id(std::move(tool_call_id)),
        resolved_args(std::move(resolved_args)),
        state(std::move(state)) {}

  bool operator==(const ToolStorageParams&) const = default;
};

}  // namespace ornil_agents::schema
