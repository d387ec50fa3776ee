/*
 * Sets up an agent on top of the LangGraph base, checks its limits on tool calls and extends its
 * instruction with the outputs stored for the current thread. Construction has two stages: the
 * constructor only stores the sub-agents, and _finish_construction registers them once the base
 * has finished its own part. The instruction is extended only if both the graph state and the
 * agent hold an output manager and the thread taken from the run's configuration has outputs.
 */
#include "ornil_agents/agent/langgraph_react_agent.hpp"

#include <string_view>
#include <utility>

#include "ornil_agents/agent/detail/react_agent_logger.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/text/uuid.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;

rt::logging::Logger& detail::react_agent_logger() {
  static rt::logging::Logger& instance = utils::LoggerManager().get_logger("ornil_agents.agent.langgraph_react_agent");
  return instance;
}

namespace {

// Moves fields out of the caller's options, so those must not be read afterwards. The output
// manager, the two limits and the sub-agents are left untouched for the constructor. An absent
// state schema is replaced by that of ReactAgentState.
LangGraphAgentOptions base_options(ReactAgentOptions& options) {
  return LangGraphAgentOptions{
      .name = std::move(options.name),
      .instruction = std::move(options.instruction),
      .description = std::move(options.description),
      .model = std::move(options.model),
      .tools = std::move(options.tools),
      .config = std::move(options.config),
      .tool_configs = std::move(options.tool_configs),
      .state_schema = options.state_schema ? std::move(options.state_schema) : ReactAgentState::schema(),
      .thread_id_key = std::move(options.thread_id_key),
      .event_emitter = std::move(options.event_emitter),
      .checkpointer = std::move(options.checkpointer),
      .enable_a2a_token_streaming = options.enable_a2a_token_streaming,
      .kwargs = std::move(options.kwargs),
  };
}

// The block that tells the model about the thread's stored tool outputs, after the instruction.
constexpr std::string_view TOOL_OUTPUT_REFERENCES_LINES[] = {
    "<TOOL_OUTPUT_REFERENCES>",
    "",
    "# Goal",
    "- Use the most relevant stored tool output via \"$tool_output.<call_id>\" to avoid copying large data.",
    "",
    "# Usage",
    "- Syntax: \"$tool_output.<call_id>\" in any tool argument; returns the full stored output.",
    "- IDs: Use only those listed below; do not invent or modify.",
    "- Selection: Pick the most relevant (usually most recent).",
    "- Don\u2019ts: Don\u2019t paste raw output or expand references.",
    "- Errors: Invalid/missing IDs fail\u2014ask for the correct call_id or run the prerequisite tool.",
    "",
    "# Example",
    "- tool_name.run(tool_argument=\"$tool_output.abc123\")",
    "",
    "# User Output Schema",
    "- \"reference\": \"$tool_output.<call_id>\", \"tool\": \"<tool_name>\", \"agent\": \"<agent_name>\", "
    "\"data_preview\": \"<truncated preview>\"",
    "",
    "Available Outputs",
};

// The opening tag is the first line of the table, while the closing tag is added here, so the two
// must be changed together. A base of "Be brief." starts the text as "\nBe
// brief.\n\n<TOOL_OUTPUT_REFERENCES>\n", and the summary follows the "Available Outputs" line.
std::string with_tool_output_references(const std::string& base_instruction, const std::string& summary) {
  std::string text = "\n" + base_instruction + "\n\n";
  for (std::string_view line : TOOL_OUTPUT_REFERENCES_LINES) {
    text += line;
    text += '\n';
  }
  return text + summary + "\n</TOOL_OUTPUT_REFERENCES>\n";
}

// Returns the value so that it can be used in a member initialiser, where a zero stops
// construction with the option's name in the error.
std::size_t at_least_one(std::size_t value, const char* option) {
  if (value == 0) throw rt::ValueError(std::string(option) + " must be at least 1, got 0");
  return value;
}

}  // namespace

// The base is initialised first, so base_options has already emptied its share of `options` when
// the members take theirs.
LangGraphReactAgent::LangGraphReactAgent(AgentKey key, ReactAgentOptions options)
    : BaseLangGraphAgent(key, base_options(options)),
      tool_output_manager(std::move(options.tool_output_manager)),
      max_tool_calls_per_turn(at_least_one(options.max_tool_calls_per_turn, "max_tool_calls_per_turn")),
      max_concurrent_tool_calls(at_least_one(options.max_concurrent_tool_calls, "max_concurrent_tool_calls")),
      agents_(std::move(options.agents)) {}

void LangGraphReactAgent::_finish_construction() {
  BaseLangGraphAgent::_finish_construction();
  // std::exchange leaves agents_ empty, so a repeated call would not register the same agents
  // twice.
  if (!agents_.empty()) register_delegation_agents(std::exchange(agents_, {}));
}

// Without a configuration each call makes a different id, so two calls in one run do not agree on
// a thread.
std::string LangGraphReactAgent::_extract_thread_id_from_config(const rt::Value& config) const {
  if (!config.truthy()) {
    const std::string thread_id = rt::Uuid::random4().str();
    detail::react_agent_logger().warning("Agent '%s': No config provided, generated new thread_id: %s", name,
                                         thread_id);
    return thread_id;
  }
  // An empty key name falls back to "thread_id". With the key "chat", {"configurable": {"chat":
  // "c-1"}} gives "c-1"; an id that is not text is returned in its text form.
  const std::string key = thread_id_key.empty() ? "thread_id" : thread_id_key;
  return config.at("configurable").at(key).str();
}

std::string LangGraphReactAgent::_build_tool_output_aware_instruction(const std::string& base_instruction,
                                                                      const rt::Value& state,
                                                                      const rt::Value& config) const {
  auto manager = state.get(TOOL_OUTPUT_MANAGER_KEY).object_as<utils::langgraph::ToolOutputManager>();
  // The outputs are read from the state's manager; the agent's own is only tested for presence.
  // Returning before the thread lookup also avoids its warning when there is nothing to add.
  if (!manager || !tool_output_manager) return base_instruction;
  const std::string thread_id = _extract_thread_id_from_config(config);
  if (!manager->has_outputs(thread_id)) return base_instruction;
  return with_tool_output_references(base_instruction, manager->generate_summary(thread_id, 10));
}

// Adds no formatting of its own, so a change to the extraction shows up directly in the agent's
// output.
rt::Value LangGraphReactAgent::_format_graph_output(const rt::Value& final_state_result) {
  return _extract_output_from_final_state(final_state_result);
}

}  // namespace ornil_agents::agent
