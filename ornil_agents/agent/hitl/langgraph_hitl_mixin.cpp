/*
 * Reads a tool's approval setting out of the host's tool_configs and builds the tool message that
 * stands in for a call that is not run. A lookup tries the direct entry, then the nested one; both
 * go through the same two parsers, which call each other when a setting sits under "hitl". A null
 * setting means that the entry does not gate the tool. No setting is cached, so each lookup reads
 * the current configuration.
 */
#include "ornil_agents/agent/hitl/langgraph_hitl_mixin.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "ornil_agents/agent/hitl/detail/mixin_logger.hpp"
#include "ornil_agents/tools/tool_config_injector.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/chat/messages.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent::hitl {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
using schema::ApprovalDecision;
using schema::ApprovalDecisionType;
using schema::ToolCallResult;

rt::logging::Logger& detail::hitl_mixin_logger() {
  static rt::logging::Logger& instance =
      utils::LoggerManager().get_logger("ornil_agents.agent.hitl.langgraph_hitl_mixin");
  return instance;
}

namespace {

constexpr std::string_view HITL_KEY = "hitl";

// What an error line may tell of an entry: its keys, never its values.
std::string entry_shape(const rt::Value& entry) {
  if (!entry.is_map()) return "a " + entry.type_name();
  // For {"timeout_seconds": -5} the text is "keys: timeout_seconds", for an empty map "keys:
  // none".
  std::string keys;
  for (const auto& item : entry.as_map()) keys += (keys.empty() ? "" : ", ") + item.first;
  return "keys: " + (keys.empty() ? std::string("none") : keys);
}

// True for an empty map as well, so {} counts as a setting with the default time-out.
bool only_setting_keys(const rt::Map& value) {
  for (const auto& entry : value)
    if (entry.first != "timeout_seconds" && entry.first != "requires_approval") return false;
  return true;
}

ToolCallResult blocked_result(const rt::Map& tool_call, std::string message, rt::Value hitl) {
  // The call must hold "id" and "name"; the id ties this message to the call it answers.
  auto tool_message = std::make_shared<lc::ToolMessage>(std::move(message), tool_call.at("id").as_text());
  tool_message->name = tool_call.at("name").as_text();
  tool_message->response_metadata.set(std::string(HITL_KEY), std::move(hitl));
  return ToolCallResult({std::move(tool_message)}, {}, {}, {}, std::nullopt);
}

}  // namespace

rt::Value hitl_metadata(ApprovalDecisionType decision, const rt::Value& request_id) {
  return rt::Value::map(
      {{"required", true}, {"decision", rt::to_value(decision)}, {"request_id", request_id}});
}

ToolApprovalConfigPtr LangGraphHitLMixin::_get_hitl_config(const std::string& tool_name) const {
  // Null from the direct entry, whatever the reason, moves on to the nested one: with {"hitl":
  // false} directly and {} nested, the nested setting applies.
  if (auto direct = _get_direct_tool_hitl_config(tool_name)) return direct;
  return _get_nested_tool_hitl_config(tool_name);
}

ToolApprovalConfigPtr LangGraphHitLMixin::_get_direct_tool_hitl_config(const std::string& tool_name) const {
  return _parse_hitl_config_value(_hitl_tool_configs().get(tool_name), tool_name);
}

ToolApprovalConfigPtr LangGraphHitLMixin::_get_nested_tool_hitl_config(const std::string& tool_name) const {
  const rt::Value nested = _hitl_tool_configs().get(tools::TOOL_CONFIGS_KEY);
  return _parse_hitl_config_value(nested.get(tool_name), tool_name);
}

ToolApprovalConfigPtr LangGraphHitLMixin::_parse_hitl_config_value(const rt::Value& value,
                                                                   const std::string& tool_name) const {
  // Anything that is neither a record nor a mapping, such as true or a number, gives null.
  if (auto record = value.object_as<ToolApprovalConfig>()) return record;
  if (value.is_map()) return _parse_hitl_config_dict(value.as_map(), tool_name);
  return nullptr;
}

ToolApprovalConfigPtr LangGraphHitLMixin::_parse_hitl_config_dict(const rt::Map& value,
                                                                  const std::string& tool_name) const {
  if (const rt::Value* nested = value.find(HITL_KEY)) {
    // Under "hitl" the entry means approval: only false or null turn it off, and a malformed one
    // gates the tool with the default time-out rather than letting it run unasked.
    if (nested->is_null() || (nested->is_bool() && !nested->as_bool())) return nullptr;
    // Null from the inner read means malformed here: {"hitl": {"timeout_seconds": 0}} fails the
    // range test below, is logged, and still gates the tool.
    if (auto config = _parse_hitl_config_value(*nested, tool_name)) return config;
    detail::hitl_mixin_logger().error(
        "Invalid HITL setting for tool '%s' (%s); approval is required with the default time-out", tool_name,
        entry_shape(*nested));
    return std::make_shared<ToolApprovalConfig>();
  }
  // Without "hitl", one foreign key makes the entry an ordinary tool configuration, not an
  // approval setting.
  if (!only_setting_keys(value)) return nullptr;
  const rt::Value* timeout = value.find("timeout_seconds");
  if (!timeout) return std::make_shared<ToolApprovalConfig>();
  // The negated comparison refuses NaN together with zero and negative numbers.
  if (!timeout->is_number() || !(timeout->as_double() > 0)) return nullptr;
  return std::make_shared<ToolApprovalConfig>(timeout->as_double());
}

ToolCallResult LangGraphHitLMixin::_create_hitl_blocking_result(const rt::Map& tool_call,
                                                                const ApprovalDecision& decision) const {
  // Only a pending decision can still be resolved by its id, so the others carry null.
  const rt::Value request_id =
      decision.decision == ApprovalDecisionType::PENDING ? rt::Value(decision.request_id) : rt::Value();
  return blocked_result(tool_call, ApprovalManager::get_decision_message(decision),
                        hitl_metadata(decision.decision, request_id));
}

ToolCallResult LangGraphHitLMixin::_create_hitl_unavailable_result(const rt::Map& tool_call) const {
  return blocked_result(
      tool_call, "Tool '" + tool_call.at("name").str() + "' was not run: approval could not be obtained.",
      hitl_metadata(ApprovalDecisionType::SKIPPED, {}));
}

}  // namespace ornil_agents::agent::hitl
