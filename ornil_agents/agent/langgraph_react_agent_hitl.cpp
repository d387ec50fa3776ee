// What the approval gate reads of the ReAct agent: its tools' names and the tool-result record of a
// pending call's message.
#include "ornil_agents/agent/a2a_event.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/metadata_builders.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;

std::set<std::string> LangGraphReactAgent::_hitl_resolved_tool_names() const {
  std::set<std::string> names;
  for (const auto& tool : resolved_tools)
    if (tool && !tool->name.empty()) names.insert(tool->name);
  return names;
}

// The record the agent's event stream makes of a tool message that went through the gate: its
// content is the message's text (the decision message), and "hitl" is copied into its metadata.
schema::A2AEvent LangGraphReactAgent::_hitl_tool_result_event(const ornil::lc::ToolMessage& message) const {
  const rt::Value hitl = message.response_metadata.get("hitl");
  rt::Map metadata{{"status", rt::to_value(utils::Status::FINISHED)},
                   {"time", rt::Value()},
                   {"previous_step_ids", rt::List{}}};
  if (!hitl.is_null()) metadata.set("hitl", hitl);
  const std::string output = message.text();
  rt::Map tool_info{{"id", message.tool_call_id},
                    {"name", message.name ? rt::Value(*message.name) : rt::Value("unknown")},
                    {"args", rt::Map{}},
                    {"output", output},
                    {"execution_time", rt::Value()}};
  return create_a2a_event(
      name, schema::A2AStreamEventType::TOOL_RESULT, rt::Value(output),
      {.metadata = rt::Value(std::move(metadata)), .tool_info = rt::Value(std::move(tool_info))});
}

}  // namespace ornil_agents::agent
