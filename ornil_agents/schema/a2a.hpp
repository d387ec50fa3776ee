// The vocabulary of the event stream an agent reports its progress in when it is served over A2A.
//
// Event records are ordinary mappings (ornil::rt::Map): nothing checks their keys or value types, a key
// may be absent and a record may carry keys of its own. The key lists below name what writers and
// readers share, in declaration order. Writers put the A2AStreamEventType member itself under
// "event_type" (ornil::rt::to_value(member)); readers compare with members or take
// ornil::rt::enum_cast<A2AStreamEventType>(event.get("event_type")), so the text "tool_call" matches no
// member.
#pragma once

#include <array>
#include <compare>
#include <string_view>

#include "runtime/value/enums.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::schema {

// Semantic event types for A2A agent-executor communication. A plain enumeration: a member equals
// only itself, never its value text or its name; ornil::rt::enum_from_value finds one by value and raises
// ValueError for any other text. Where a text form is needed, use the value (ornil::rt::to_string).
// clang-format off
ORNIL_PLAIN_ENUM(A2AStreamEventType,
                 (STATUS_UPDATE, "status_update"),
                 (CONTENT_CHUNK, "content_chunk"),
                 (FINAL_RESPONSE, "final_response"),
                 (TOOL_CALL, "tool_call"),
                 (TOOL_RESULT, "tool_result"),
                 (ERROR, "error"));
// clang-format on
// Members have no order.
bool operator<(A2AStreamEventType, A2AStreamEventType) = delete;
bool operator>(A2AStreamEventType, A2AStreamEventType) = delete;
bool operator<=(A2AStreamEventType, A2AStreamEventType) = delete;
bool operator>=(A2AStreamEventType, A2AStreamEventType) = delete;
std::strong_ordering operator<=>(A2AStreamEventType, A2AStreamEventType) = delete;

// Structured event data used by the A2A connector. "event_type" holds an A2AStreamEventType member;
// "tool_info", "artifacts", "references", "step_usage", "total_usage" and
// "thinking_and_activity_info" may hold null, and writers put the last one only when they have it.
using A2AEvent = ornil::rt::Map;
inline constexpr std::array<std::string_view, 10> A2A_EVENT_KEYS = {
    "event_type", "content",    "metadata",   "tool_info",   "is_final",
    "artifacts",  "references", "step_usage", "total_usage", "thinking_and_activity_info"};

// Structured information for tool invocation events: the "tool_info" of a TOOL_CALL event.
using ToolCallInfo = ornil::rt::Map;
inline constexpr std::array<std::string_view, 2> TOOL_CALL_INFO_KEYS = {"tool_calls", "status"};

// Structured information for tool completion events: the "tool_info" of a TOOL_RESULT event.
// "execution_time" is seconds as a float, or null; writers may add keys such as "id".
using ToolResultInfo = ornil::rt::Map;
inline constexpr std::array<std::string_view, 4> TOOL_RESULT_INFO_KEYS = {"name", "args", "output",
                                                                          "execution_time"};

}  // namespace ornil_agents::schema
