// The readable thinking-and-activity messages of tool and sub-agent activity, as event metadata
// carries them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/value/value.hpp"

namespace ornil_agents::utils {

inline constexpr std::string_view THINKING_DATA_TYPE = "thinking";
inline constexpr std::string_view DELEGATE_PREFIX = "delegate_to_";

// A thinking-and-activity record: {"data_type": "thinking", "data_value": Markdown message}. The
// constants below are immutable; to_value() gives each receiver a map of its own, so no caller can
// change what the next one is handed.
struct ThinkingAndActivityInfo {
  std::string_view data_type;
  std::string_view data_value;
  ornil::rt::Value to_value() const;
};

inline constexpr ThinkingAndActivityInfo FINAL_THINKING_AND_ACTIVITY_INFO{
    THINKING_DATA_TYPE, "**All process has finished**\n\nThe tasks have been finished."};
inline constexpr ThinkingAndActivityInfo DEFAULT_THINKING_AND_ACTIVITY_INFO{
    THINKING_DATA_TYPE, "**Performing agent tasks**\n\nProcessing the tasks."};

inline constexpr std::string_view TOOL_EXECUTION_RUNNING_TEMPLATE =
    "**Processing Agent with Tools**\n\nRunning tool {tool_name}";
inline constexpr std::string_view TOOL_EXECUTION_COMPLETE_TEMPLATE =
    "**Tool Execution Complete**\n\nOutput received from {tool_name}";
inline constexpr std::string_view SUBAGENT_DELEGATION_TEMPLATE =
    "**Delegating to Subagent**\n\nHanding over the process to subagent {agent_name} for execution.";
inline constexpr std::string_view SUBAGENT_COMPLETE_TEMPLATE =
    "**Subagent Execution Complete**\n\nOutput received from subagent {agent_name}";
inline constexpr std::string_view MIXED_EXECUTION_TEMPLATE =
    "**Processing with Tools and Subagents**\n\nRunning tools: {tool_names} and delegating to subagents: "
    "{agent_names}";

namespace detail {

// The thinking-and-activity record of the tool activity in original_metadata's "tool_info":
// tools running or complete, sub-agents delegated or complete, or both; the default record when
// there is no tool name to speak of.
ornil::rt::Value create_tool_thinking_info(const ornil::rt::Value& original_metadata);
// A single "name" wins over "tool_calls"; otherwise the "name" of each mapping in the "tool_calls"
// list, in order. Names that are not text are left out: tool information comes from remote
// agents, and one malformed entry must not fail the whole update.
std::vector<std::string> extract_tool_names(const ornil::rt::Value& tool_info);
ornil::rt::Value generate_tool_message(const std::vector<std::string>& tool_names, bool has_output);
ornil::rt::Value generate_subagent_message(const std::vector<std::string>& subagent_names, bool has_output);
ornil::rt::Value generate_mixed_message(const std::vector<std::string>& tool_names,
                                        const std::vector<std::string>& subagent_names);
ornil::rt::Value create_thinking_info(std::string data_value);
// The display name of a tool or agent name: "get_HTTPResponse" -> "Get HTTP Response",
// "delegate_to_TableAgent" -> "Table Agent" with the prefix removed.
std::string format_name(std::string_view name, bool remove_delegate_prefix = false);

}  // namespace detail

}  // namespace ornil_agents::utils
