// Readable step ids for the A2A event records of graph agents, and the test of whether a tool call
// delegates to a sub-agent.
//
// A step id tells what kind of step an event is, whether its tools are ordinary tools ("tool"),
// delegations ("agent") or both ("mixed"), a short prefix of the tool names, and a running step
// number of at least three digits:
//
//   TOOL_CALL, one call to get_stock_price               tool_get_start_003
//   TOOL_CALL, delegate_to_WeatherAgent + get_time        mixed_weatge_parent_004
//   TOOL_RESULT of delegate_to_WeatherAgent              agent_weat_done_007
//   FINAL_RESPONSE / CONTENT_CHUNK                       final_015 / content_016
//   any other event type                                 status_update_001, error_002
//
// Each generation draws one number from the step counter of the current context
// (utils::get_next_step_number), before anything else, and never raises: any error gives
// "stp_" + 8 random hexadecimal digits, the number still consumed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/value/value.hpp"

namespace ornil_agents::agent {

// The name prefix of the tools that delegate to a sub-agent.
inline constexpr std::string_view DELEGATION_TOOL_PREFIX = "delegate_to_";

// `event_type` is an A2AStreamEventType member (its Value form) or any other value: a text such as
// "tool_call" is no member and takes the generic form. `tool_info` is the event's tool information:
// {"tool_calls": [{"name": ...}, ...]} for a tool call, {"name": ...} for a tool result, either
// possibly with the tool object under "tool_instance".
std::string generate_meaningful_step_id(const ornil::rt::Value& event_type,
                                        const ornil::rt::Value& tool_info = {});

// The tool-call and tool-result forms for an already drawn step number.
std::string generate_tool_call_step_id(const ornil::rt::Value& tool_info, std::int64_t counter);
std::string generate_tool_result_step_id(const ornil::rt::Value& tool_info, std::int64_t counter);

// At most four characters naming a tool, possibly empty: a delegation's sub-agent name without
// "Agent", lower-cased; else the first part of a snake_case name that is none of "tool",
// "generator", "calculator", "forecast" (an empty part gives ""); else the name's start.
std::string extract_tool_name_prefix(std::string_view tool_name);

// A text starting with DELEGATION_TOOL_PREFIX.
bool is_delegation_tool_name(const ornil::rt::Value& tool_name);
// A tool object whose metadata holds a true "is_delegation_tool"; false for any other value.
bool is_delegation_tool(const ornil::rt::Value& tool_instance);
// The tool object under "tool_instance" is a delegation, or else the "name" is one. A value that is
// no mapping gives false, with a warning naming its type.
bool is_delegation_tool_from_info(const ornil::rt::Value& tool_info);
// One flag per call, in order (empty for null or no calls); a call that is no mapping is false,
// with a warning naming its type.
std::vector<bool> get_delegation_info_from_tool_calls(const ornil::rt::Value& tool_calls);

}  // namespace ornil_agents::agent
