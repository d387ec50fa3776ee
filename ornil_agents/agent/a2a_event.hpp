// Building the A2A event records of graph agents, and re-emitting a streaming tool's own events.
//
//   auto event = create_a2a_event(agent.name, A2AStreamEventType::STATUS_UPDATE, "Thinking",
//                                 {.metadata = rt::Value::map({{"kind", "status"}})});
//
// A record holds "event_type" (the member itself), "content", "metadata", "tool_info", "is_final",
// "artifacts", "references", "step_usage", "total_usage", in that order, then
// "thinking_and_activity_info" only when given. Its metadata is a shallow copy of the caller's
// (anything but a mapping starts empty) completed with "agent_name", "step_id" (a step id drawn
// for this event, see a2a_step_id.hpp) and "previous_step_ids" (a new empty list), each only where
// the key is absent: a key present keeps its value, null included, and then no step number is
// drawn. The caller's mapping gains nothing; the values in it are shared with the record.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ornil_agents/schema/a2a.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::agent {

// Everything of a record beside its type and content; null where not given.
struct A2AEventFields {
  ornil::rt::Value metadata = {};
  ornil::rt::Value tool_info = {};
  ornil::rt::Value thinking_and_activity_info = {};
  bool is_final = false;
  ornil::rt::Value artifacts = {};
  ornil::rt::Value references = {};
  ornil::rt::Value step_usage = {};
  ornil::rt::Value total_usage = {};
};

schema::A2AEvent create_a2a_event(std::string_view agent_name, schema::A2AStreamEventType event_type,
                                  ornil::rt::Value content, A2AEventFields fields = {});

// The running graph node's custom stream writer (an ornil::lg::StreamWriter, or a stand-in).
using ToolEventWriter = std::function<ornil::rt::Awaitable<void>(ornil::rt::Value)>;

// One chunk a streaming tool yields: when its "event_type" is TOOL_CALL or TOOL_RESULT (the member
// or its value text), builds the record from the chunk's "content" (when the key is present,
// whatever it holds; else "Processing with tools: <tool_name>"), "metadata", "tool_info" and
// "thinking_and_activity_info", and writes it once. Any other event type, or none, writes nothing.
// TypeError for a chunk that is no mapping; the writer's errors pass through.
ornil::rt::Awaitable<void> create_tool_streaming_event(std::string agent_name, ornil::rt::Value chunk,
                                                       ToolEventWriter writer, std::string tool_name);

}  // namespace ornil_agents::agent
