// The ReAct graph: its nodes and routing, and the first state of a run.
#include <exception>
#include <string>
#include <utility>

#include "ornil_agents/agent/detail/react_agent_logger.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/memory/constants.hpp"
#include "ornil_agents/tools/tool_config_injector.hpp"
#include "platform/chat/messages.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;

// Wires the agent's nodes into a compiled graph and builds the state a run starts from. The two
// meet in that state: _prepare_graph_input puts the query last under "messages", and after a model
// turn the router from _create_should_continue_logic reads the last entry of that list to choose
// the next node. Memory and resolved tools are looked at while define_graph runs, so a graph
// compiled without tools has no "tools" node until it is compiled again. _handle_tool_artifacts
// stands apart from the routing and splits a tool's output into result and artifacts.
std::shared_ptr<const lg::CompiledStateGraph> LangGraphReactAgent::define_graph(
    lg::StateGraph& graph_builder) {
  lg::NodeFn agent_node = _create_agent_node();
  lg::NodeFn tool_node = _create_tool_node_logic();
  lg::Router should_continue = _create_should_continue_logic(lg::END);

  if (_memory_enabled()) {
    graph_builder.add_node("memory_enhancer", _create_memory_node(_create_memory_recall_agent()));
    graph_builder.set_entry_point("memory_enhancer");
    graph_builder.add_edge("memory_enhancer", "agent");
  } else {
    graph_builder.set_entry_point("agent");
  }
  graph_builder.add_node("agent", std::move(agent_node));
  if (!resolved_tools.empty()) {
    graph_builder.add_node("tools", std::move(tool_node));
    // The keys must cover every string the router can return: "tools" and the end node it was
    // created with, here lg::END.
    graph_builder.add_conditional_edges("agent", std::move(should_continue),
                                        {{"tools", "tools"}, {lg::END, lg::END}});
    graph_builder.add_edge("tools", "agent");
  } else {
    graph_builder.add_edge("agent", lg::END);
  }
  return graph_builder.compile(checkpointer);
}

lg::Router LangGraphReactAgent::_create_should_continue_logic(std::string end_node) const {
  // The router lives in the compiled graph, which the agent owns: it reads only the agent's name,
  // copied here, so the graph holds no reference back to the agent.
  return [agent_name = name, end_node = std::move(end_node)](const rt::Value& state) -> std::string {
    const rt::Value messages = state.get("messages");
    if (!messages.is_list() || messages.as_list().empty()) return end_node;
    const rt::Value& last_message = messages.as_list().back();
    // Tested before the tool calls, since a last message that asks for tools would otherwise still
    // route to "tools" with no step left for the model to read the results.
    if (state.get("is_last_step", false).truthy()) {
      detail::react_agent_logger().debug("Agent '%s': Reached last step, ending execution", agent_name);
      return end_node;
    }
    auto ai_message = last_message.object_as<lc::AIMessage>();
    if (ai_message && !ai_message->tool_calls.empty()) return "tools";
    return end_node;
  };
}

rt::Value LangGraphReactAgent::_prepare_graph_input(const rt::Value& input_data, const rt::Map& kwargs) {
  rt::Value query;
  if (input_data.is_text()) {
    query = input_data;
  } else if (input_data.is_map() && input_data.contains("query")) {
    query = input_data.at("query");
  } else {
    throw rt::TypeError("Unsupported input type for LangGraphReactAgent: <class '" + input_data.type_name() +
                        "'>");
  }

  rt::List messages;
  const rt::Value history = kwargs.get("messages");
  if (history.truthy()) messages = history.as_list();  // a copy: the caller's list stays as it was
  // The query goes after the history, so two earlier messages give a list of three with the query
  // at the end, where the model answers it.
  messages.push_back(rt::Value(std::make_shared<lc::HumanMessage>(lc::MessageContent::from_value(query))));

  rt::Value metadata = _extract_metadata_from_kwargs(kwargs);
  const rt::Value memory_user_id = kwargs.get("memory_user_id");
  // Writes into the same mapping that goes into the state below, so a mapping passed in by the
  // caller keeps the user id after the run.
  if (memory_user_id.truthy() && _memory_enabled()) _add_user_id_memory_tool_config(metadata, memory_user_id);

  return rt::Value::map({
      {"messages", rt::Value(std::move(messages))},
      {"event_emitter", kwargs.get("event_emitter")},
      {"artifacts", rt::make_list()},
      {"metadata", metadata},
      {std::string(TOOL_OUTPUT_MANAGER_KEY),
       tool_output_manager ? rt::Value(tool_output_manager) : rt::Value()},
  });
}

void LangGraphReactAgent::_add_user_id_memory_tool_config(const rt::Value& metadata,
                                                          const rt::Value& memory_user_id) const {
  try {
    const std::string tool_configs_key(tools::TOOL_CONFIGS_KEY);
    const std::string tool_name(memory::MEMORY_SEARCH_TOOL_NAME);
    const rt::Value* present = metadata.as_map().find(tool_configs_key);
    rt::Value tool_configs = present ? *present : rt::make_map();
    rt::Value tool_config = tool_configs.as_map().get(tool_name);
    // Covers both a missing entry and one of another type; an existing mapping keeps its other
    // settings and only gains or replaces "user_id".
    if (!tool_config.is_map()) tool_config = rt::make_map();
    tool_config.as_map().set("user_id", memory_user_id);
    // The mappings may have been created just above, so each is set back into its parent: empty
    // metadata and user "u1" end as tool_configs -> tool name -> {"user_id": "u1"}.
    tool_configs.as_map().set(tool_name, tool_config);
    metadata.as_map().set(tool_configs_key, tool_configs);
  } catch (...) {
    detail::react_agent_logger().warning("Failed to add user ID to memory tool config: %s",
                                         rt::error_text(rt::current_ordinary_error()));
  }
}

std::pair<rt::Value, rt::Value> LangGraphReactAgent::_handle_tool_artifacts(
    const rt::Value& tool_output, rt::Value pending_artifacts) const {
  // The presence of "artifacts" decides, not its type: with a null there the output still gives
  // its "result", while a mapping without the key becomes text whole, even if it has a "result".
  if (tool_output.is_map() && tool_output.contains("artifacts")) {
    const rt::Value artifacts = tool_output.at("artifacts");
    if (artifacts.is_list()) {
      // Appends in order: pending [x] and an output {"result": "ok", "artifacts": [a, b]} give
      // "ok" and [x, a, b].
      for (const rt::Value& artifact : artifacts.as_list()) pending_artifacts.as_list().push_back(artifact);
    }
    return {tool_output.get("result", ""), std::move(pending_artifacts)};
  }
  return {rt::Value(tool_output.str()), std::move(pending_artifacts)};
}

}  // namespace ornil_agents::agent
