// One tool call of a tools step: the approval gate, the managed run, the conversion of its output,
// and the tags its first tool message carries for the event stream (approval, usage).
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ornil_agents/agent/detail/react_agent_logger.hpp"
#include "ornil_agents/agent/detail/tool_call_id.hpp"
#include "ornil_agents/agent/hitl/manager.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/token_usage_helper.hpp"
#include "platform/core/chunk.hpp"
#include "runtime/text/uuid.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
using schema::ToolCallResult;

std::string detail::new_tool_call_id() { return "tool_call_" + rt::Uuid::random4().hex().substr(0, 8); }

bool detail::lacks_tool_call_id(const rt::Value* id) {
  return !id || id->is_null() || (id->is_text() && id->as_text().empty());
}

namespace {

// The call's id, settled in the call itself so its tool message answers the same id.
std::string settle_tool_call_id(rt::Map& tool_call) {
  const rt::Value* id = tool_call.find("id");
  if (detail::lacks_tool_call_id(id)) return tool_call.set("id", detail::new_tool_call_id()).as_text();
  return id->str();
}

// The usage as a record; only the usage keys count, as the state's reducer keeps them. None for no
// usage, and for an empty mapping, which adds nothing to a sum.
std::optional<lc::UsageMetadata> step_usage_of(const rt::Value& usage) {
  if (!usage.truthy()) return std::nullopt;
  return lc::UsageMetadata::from_value(utils::add_usage_metadata(lc::UsageMetadata{}.to_value(), usage));
}

std::vector<std::shared_ptr<ornil_core::Chunk>> chunks_of(const rt::List& references) {
  std::vector<std::shared_ptr<ornil_core::Chunk>> chunks;
  for (const rt::Value& reference : references)
    if (auto chunk = reference.object_as<ornil_core::Chunk>()) chunks.push_back(std::move(chunk));
  return chunks;
}

void tag_with_approval(std::vector<lc::MessagePtr>& messages, const schema::ApprovalDecision& decision) {
  if (messages.empty()) return;
  auto message = std::dynamic_pointer_cast<lc::ToolMessage>(messages.front());
  if (!message) return;
  rt::Map metadata = message->response_metadata;  // a copy, handed back whole
  metadata.set("hitl", hitl::hitl_metadata(decision.decision, rt::Value(decision.request_id)));
  message->response_metadata = std::move(metadata);
}

}  // namespace

rt::Awaitable<ToolCallResult> LangGraphReactAgent::_run_single_tool_call(
    rt::Map tool_map, rt::Map tool_call, std::shared_ptr<ToolCallContext> context) {
  const std::string tool_name = tool_call.get("name").str();
  lc::ToolPtr tool = tool_map.get(tool_name).object_as<lc::BaseTool>();
  const std::string tool_call_id = settle_tool_call_id(tool_call);

  if (!context->hitl_decision) {
    // A tool that needs approval runs only with one: when the gate fails, or gives no decision
    // (no approval manager), the call is answered as not run.
    const bool gated = _get_hitl_config(tool_name) != nullptr;
    std::optional<ToolCallResult> blocked;
    try {
      context->hitl_decision = co_await _check_hitl_approval(tool_call, tool_name, context->state);
      if (context->hitl_decision && hitl::is_blocking_decision(context->hitl_decision->decision))
        blocked = _create_hitl_blocking_result(tool_call, *context->hitl_decision);
      else if (gated && !context->hitl_decision) {
        detail::react_agent_logger().error(
            "Approval for tool '%s' could not be obtained (no decision); the call is not run.", tool_name);
        blocked = _create_hitl_unavailable_result(tool_call);
      }
    } catch (...) {
      const std::exception_ptr error = rt::current_ordinary_error();
      if (gated) {
        detail::react_agent_logger().error(
            "Approval for tool '%s' could not be obtained (%s); the call is not run.", tool_name,
            rt::error_type_name(error));
        blocked = _create_hitl_unavailable_result(tool_call);
      } else {
        detail::react_agent_logger().warning(
            "HITL approval check failed for tool '%s' (error: %s: %s). Proceeding with tool execution.",
            tool_name, rt::error_type_name(error), rt::error_text(error));
      }
    }
    if (blocked) co_return std::move(*blocked);
  }

  ManagedToolOutput run;
  {
    rt::Semaphore::Permit slot;
    if (context->run_slots) slot = co_await context->run_slots->scoped();
    run = co_await _execute_tool_with_management(tool, tool_call, tool_call_id, context->config, context->state);
  }
  ProcessedToolOutput processed =
      _process_tool_output_result(run.output, tool_call, run.execution_time, context->pending_artifacts);
  if (context->hitl_decision) {
    try {
      tag_with_approval(processed.messages, *context->hitl_decision);
    } catch (...) {
      const std::exception_ptr error = rt::current_ordinary_error();
      detail::react_agent_logger().warning("Failed to inject HITL metadata into tool message: %s",
                                           rt::error_text(error));
    }
  }
  const rt::Value usage = utils::extract_token_usage_from_tool_output(run.output);
  _add_usage_metadata_to_tool_message(processed.messages, usage);
  co_return ToolCallResult(std::move(processed.messages), std::move(processed.artifacts),
                           std::move(processed.metadata_delta), chunks_of(run.references),
                           step_usage_of(usage));
}

void LangGraphReactAgent::_add_usage_metadata_to_tool_message(std::vector<lc::MessagePtr>& messages,
                                                              const rt::Value& usage_metadata) {
  if (messages.size() != 1 || usage_metadata.is_null()) return;
  auto message = std::dynamic_pointer_cast<lc::ToolMessage>(messages.front());
  if (message) message->response_metadata.set(std::string(utils::USAGE_METADATA_KEY), usage_metadata);
}

}  // namespace ornil_agents::agent
