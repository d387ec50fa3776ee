// The ReAct agent: a state graph in which an "agent" node asks the model for the next turn and a
// "tools" node runs the tool calls of the model's last message, looping agent -> tools -> agent
// until the model answers without tool calls or the run reaches the last step its recursion limit
// allows. With a memory back end a "memory_enhancer" node first adds the query enriched with
// recalled memories. The model is the base agent's model invoker when it has one, else its chat
// model.
//
//   auto agent = make_agent<LangGraphReactAgent>(ReactAgentOptions{
//       .name = "helper", .model = "openai/gpt-4o-mini", .tools = rt::Value::list({search_tool})});
//   rt::Map result = co_await agent->arun("What is new?", {});  // {"output", "full_final_state"}
//
// Declared here, each group with the file that holds it: the options and construction order, the
// graph and a run's first state, the model turn, the memory node, the tool step, what a tool's
// output becomes, per-tool metadata and the instruction block about stored tool outputs.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ornil_agents/agent/a2a_event.hpp"
#include "ornil_agents/agent/base_langgraph_agent.hpp"
#include "ornil_agents/agent/hitl/langgraph_hitl_mixin.hpp"
#include "ornil_agents/agent/memory_recall_agent_factory.hpp"
#include "ornil_agents/agent/react_agent_state.hpp"
#include "ornil_agents/schema/langgraph.hpp"
#include "ornil_agents/utils/langgraph/tool_output_management.hpp"
#include "platform/chat/messages.hpp"
#include "platform/chat/usage.hpp"
#include "platform/graph/command.hpp"
#include "platform/graph/state_graph.hpp"

namespace ornil_agents::agent {

// How many tool calls one model turn may ask for. The calls past it are not run: each is answered
// with an error result the model reads on its next turn, so it can ask for them again.
inline constexpr std::size_t DEFAULT_MAX_TOOL_CALLS_PER_TURN = 1000;
// How many tool calls of one turn run their tool at once; the others wait their turn (past the
// approval gate, so approvals are still asked for all at once).
inline constexpr std::size_t DEFAULT_MAX_CONCURRENT_TOOL_CALLS = 64;

struct ReactAgentOptions {
  std::string name;
  std::string instruction = std::string(DEFAULT_INSTRUCTION);
  ModelArgument model = {};
  ornil::rt::Value tools = {};
  std::vector<std::shared_ptr<AgentInterface>> agents = {};  // registered as delegation tools
  std::optional<std::string> description = std::nullopt;
  std::string thread_id_key = "thread_id";
  ornil_core::EventEmitterPtr event_emitter = nullptr;
  utils::langgraph::ToolOutputManagerPtr tool_output_manager = nullptr;
  // Passed on to the base (see LangGraphAgentOptions).
  ConfigArgument config = {};
  ornil::rt::Value tool_configs = {};
  std::optional<ornil::lg::StateSchema> state_schema = std::nullopt;  // none: ReactAgentState
  std::shared_ptr<ornil::lg::BaseCheckpointSaver> checkpointer = nullptr;
  bool enable_a2a_token_streaming = false;
  ornil::rt::Map kwargs = {};
  // The tools step's bounds, each at least 1 (ValueError naming the option otherwise).
  std::size_t max_tool_calls_per_turn = DEFAULT_MAX_TOOL_CALLS_PER_TURN;
  std::size_t max_concurrent_tool_calls = DEFAULT_MAX_CONCURRENT_TOOL_CALLS;
};

class LangGraphReactAgent : public hitl::LangGraphHitLMixin, public BaseLangGraphAgent {
 public:
  LangGraphReactAgent(AgentKey key, ReactAgentOptions options);

  utils::langgraph::ToolOutputManagerPtr tool_output_manager;
  // The tools step's bounds, from the options.
  const std::size_t max_tool_calls_per_turn;
  const std::size_t max_concurrent_tool_calls;

  // The conversation thread of a run configuration: its "configurable" entry under thread_id_key
  // ("thread_id" when empty), as text; for no (or an empty) configuration a new UUID, with a
  // warning. KeyError for a configuration without "configurable" or without that key.
  std::string _extract_thread_id_from_config(const ornil::rt::Value& config) const;
  // The system instruction of one model turn: `base_instruction` unchanged, unless the state holds
  // a tool output manager, the agent has one, and the run's thread has stored outputs; then the
  // instruction followed by a block that lists them and says how to pass them to later tools.
  std::string _build_tool_output_aware_instruction(const std::string& base_instruction,
                                                   const ornil::rt::Value& state,
                                                   const ornil::rt::Value& config = {}) const;
  // The same, worked out on a worker thread when the agent has a manager: the summary reads each
  // output back from the provider under the manager's lock, which with an object store blocks on
  // the network and must not stall the loop.
  ornil::rt::Awaitable<std::string> _tool_output_aware_instruction_off_loop(std::string base_instruction,
                                                                            ornil::rt::Value state,
                                                                            ornil::rt::Value config) const;
  // The answer read from the final state (the base's extraction).
  ornil::rt::Value _format_graph_output(const ornil::rt::Value& final_state_result) override;

  // ---- the graph (langgraph_react_agent_graph.cpp) ----

  // The nodes and their routing, decided anew at every compilation: "memory_enhancer" first (with
  // a new recall agent) when the agent has memory, then "agent"; with tools, "agent" goes on to
  // "tools" while the model asks for tool calls and "tools" back to "agent"; without tools a run is
  // one model turn. Compiled with the agent's checkpointer.
  std::shared_ptr<const ornil::lg::CompiledStateGraph> define_graph(
      ornil::lg::StateGraph& graph_builder) override;
  // The router after each model turn: `end_node` for no messages and at the last step the
  // recursion limit allows (tool calls just asked for are then left unrun), "tools" when the last
  // message is an AI message with tool calls, else `end_node`.
  ornil::lg::Router _create_should_continue_logic(std::string end_node) const;
  // A run's first state, keys in this order: "messages" (a new list: the "messages" option's
  // messages, then the query as a human message), "event_emitter" (the option, or null),
  // "artifacts" (a new list), "metadata" (the caller's own mapping, or a new one) and
  // "tool_output_manager". `input_data` is the query text or a mapping with "query"; anything else
  // is a TypeError. With memory on, a non-empty "memory_user_id" option is written into the
  // metadata for the memory search tool.
  ornil::rt::Value _prepare_graph_input(const ornil::rt::Value& input_data,
                                        const ornil::rt::Map& kwargs) override;
  // Sets metadata["tool_configs"][MEMORY_SEARCH_TOOL_NAME]["user_id"], in the existing mappings
  // (an entry that is no mapping is replaced by a new one). A failure is only logged as a warning.
  void _add_user_id_memory_tool_config(const ornil::rt::Value& metadata,
                                       const ornil::rt::Value& memory_user_id) const;
  // A mapping output with "artifacts": its artifacts (when they form a list) appended to
  // `pending_artifacts`, and its "result" ("" when absent); any other output: its text form.
  // `pending_artifacts` comes back as the same list.
  std::pair<ornil::rt::Value, ornil::rt::Value> _handle_tool_artifacts(
      const ornil::rt::Value& tool_output, ornil::rt::Value pending_artifacts) const;

  // ---- the model turn (langgraph_react_agent_model.cpp) ----

  // The "agent" node: one model turn per visit, through the model invoker when the agent has one,
  // else through its chat model (chosen at each visit); ValueError when it has neither. The update
  // holds the answer under "messages" and its usage under "total_usage" when it reports any.
  ornil::lg::NodeFn _create_agent_node();
  // The invoker turn: the conversation under the turn's instruction (a system message equal to it
  // is left out), the resolved tools set on the invoker (only when there are any), the state's
  // emitter (else the agent's) and no run configuration; the call is timed in two info lines.
  ornil::rt::Awaitable<ornil::rt::Value> _handle_lm_invoker_call(ornil::rt::Value current_messages,
                                                                 ornil::rt::Value state,
                                                                 ornil::lc::RunnableConfig config);
  // The chat-model turn: a system message of the turn's instruction, then the conversation, to the
  // model with the resolved tools bound (a new binding each turn; the model itself without tools),
  // with the run configuration.
  ornil::rt::Awaitable<ornil::rt::Value> _handle_langchain_model_call(ornil::rt::Value current_messages,
                                                                      ornil::rt::Value state,
                                                                      ornil::lc::RunnableConfig config);

  // ---- the memory node (langgraph_react_agent_memory.cpp) ----

  // A new recall agent over the agent's memory, from memory_recall_agent_factory(): the agent's
  // chat model (or other model object) when it has one, else its invoker's model id.
  std::shared_ptr<AgentInterface> _create_memory_recall_agent();
  // The "memory_enhancer" node: the latest user query, enriched by the recall agent with what
  // memory holds, added as a new human message when the enriched text differs. Fails open: a failing
  // recall is a warning and no change.
  ornil::lg::NodeFn _create_memory_node(std::shared_ptr<AgentInterface> memory_recall_agent);
  // The text of the latest human message when it holds more than whitespace; none otherwise (an
  // earlier human message never counts).
  static std::optional<std::string> _extract_user_query_from_messages(const ornil::rt::Value& messages);

  // ---- per-tool metadata and tool configuration (langgraph_react_agent_tool_config.cpp) ----

  // The metadata one tool's run receives, in a new mapping, filled by five layers (a later one
  // replaces an earlier value under the same key whole, a mapping included): the agent's flat
  // tool_configs entries (values that are no mappings), its entry under the tool's exact name, its
  // nested "tool_configs" entry for the tool, the request metadata's entries but "tool_configs", and
  // the request's "tool_configs" entry for the tool. Nested and request per-tool maps match the
  // tool after their keys are sanitised to the provider's rules (later key wins); entries that are
  // no mappings are skipped. Approval settings are the agent's alone: the request layers drop
  // "hitl", with a warning. Nothing is cached and no source is changed.
  ornil::rt::Map _resolve_tool_metadata(const std::string& tool_name, const ornil::rt::Value& metadata) const;
  void _apply_agent_defaults(ornil::rt::Map& effective_metadata, const std::string& tool_name) const;
  void _apply_global_metadata(ornil::rt::Map& effective_metadata, const ornil::rt::Value& metadata) const;
  void _apply_per_tool_metadata(ornil::rt::Map& effective_metadata, const std::string& tool_name,
                                const ornil::rt::Value& metadata) const;
  // A new map with each key sanitised as a tool name; values stay the same objects.
  ornil::rt::Map _sanitize_tool_names_map(const ornil::rt::Map& tools_map) const;
  // One tool's run configuration: a shallow copy of the node's configuration (a new map when it is
  // empty) whose "metadata" is a new map of the node's metadata entries followed by the tool's
  // effective metadata, when that is non-empty. Without a tool name the state's whole metadata is
  // passed. The node's configuration and its maps are never changed. At debug level it logs the
  // keys passed, never their values.
  ornil::rt::Value _create_tool_config(const ornil::rt::Value& base_config, const ornil::rt::Value& state,
                                       const std::optional<std::string>& tool_name = std::nullopt) const;

  // ---- Tool outputs: what an output becomes (langgraph_react_agent_output.cpp), streaming tools
  // (langgraph_react_agent_streaming.cpp), automatic storage (langgraph_react_agent_storage.cpp) ----

  // What one tool call's output becomes: messages for the conversation, the artifacts this call
  // produced (the tools step adds them to the step's list) and the delta merged into its metadata.
  struct ProcessedToolOutput {
    std::vector<ornil::lc::MessagePtr> messages;
    ornil::rt::List artifacts;
    ornil::rt::Map metadata_delta;
  };

  // Turns a tool's output into messages, by its kind: a graph Command (_process_command_tool_output,
  // its "metadata" also becomes the delta), a text (_process_simple_tool_output), anything else
  // (_process_legacy_tool_output; of a mapping's "metadata" only "previous_step_ids" enters the delta,
  // as a copy). Every tool message built here answers the call's "id", which must be a text, and
  // carries the call's record in extras["tool_calls"]: {"name", "args", "output", "time"}, "output"
  // being the message's text. `pending_artifacts`, the step's shared list, is never written.
  ProcessedToolOutput _process_tool_output_result(const ornil::rt::Value& tool_output,
                                                  const ornil::rt::Map& tool_call, double execution_time,
                                                  const ornil::rt::Value& pending_artifacts) const;
  // A command's update (none counts as an empty mapping; TypeError when it is no mapping): its
  // "artifacts" list, its "metadata" mapping (copied whole into the metadata), and its "messages"
  // list taken as it is, else one tool message of the text form of its "result" ("" when absent). A
  // non-empty "previous_step_ids" list in its metadata is merged, without repeats, into the first
  // message's response metadata, whatever kind of message that is.
  ProcessedToolOutput _process_command_tool_output(const ornil::lg::Command& command,
                                                   const ornil::rt::Map& tool_call,
                                                   double execution_time) const;
  // One tool message of the text.
  std::vector<ornil::lc::MessagePtr> _process_simple_tool_output(const std::string& agent_result_text,
                                                                 const ornil::rt::Map& tool_call,
                                                                 double execution_time) const;
  // Deprecated (one warning per call): use a Command. One tool message of a mapping's "result" (the
  // text form of the whole mapping when it has none) or of any other value's text form; the
  // mapping's "artifacts" list is appended to `pending_artifacts`, its "metadata" mapping becomes
  // the message's response metadata.
  std::vector<ornil::lc::MessagePtr> _process_legacy_tool_output(const ornil::rt::Value& tool_output,
                                                                 const ornil::rt::Map& tool_call,
                                                                 double execution_time,
                                                                 ornil::rt::List& pending_artifacts) const;
  // Merges `prev_ids` after the first message's "previous_step_ids" (created empty when absent),
  // keeping each id's first appearance; only when that message is a tool message. Never fails.
  static void _attach_previous_step_ids_to_message(std::vector<ornil::lc::MessagePtr>& messages,
                                                   const ornil::rt::List& prev_ids);

  // Runs a tool that streams (has_streaming()) inside the running tools node: arun_streaming gets
  // the call's "args" without any argument named "config" (dropped with a warning: the model never
  // sets a tool's run configuration) and, when `tool_config` is not empty, "config" =
  // `tool_config`. Each mapping chunk is written to the node's custom stream as the tool's own
  // event (create_tool_streaming_event) and sets the output: the "output" of a non-empty
  // "tool_info" when it has one, else the chunk's "content" (none when absent); other items are
  // skipped. No output at the end: "Tool '<name>' completed successfully". An error of the tool or
  // of a chunk gives "Error during streaming execution of tool '<name>': <error>", logged, and one
  // ERROR event (_emit_tool_error_event). RuntimeError outside a running node (no stream writer).
  ornil::rt::Awaitable<ornil::rt::Value> _execute_tool_with_streaming(ornil::lc::ToolPtr tool,
                                                                      ornil::rt::Map tool_call,
                                                                      ornil::rt::Value tool_config);
  // Writes an ERROR record: content "Error in <tool_name>: <error_msg>", tool_info {"name", "error"}.
  ornil::rt::Awaitable<void> _emit_tool_error_event(ToolEventWriter writer, std::string tool_name,
                                                    std::string error_msg) const;

  // Keeps the output of a tool marked store_final_output() in the state's tool output manager under
  // the run's thread (_extract_thread_id_from_config) and the call id, when the state holds a
  // manager, the agent has one and the output is not none. A failing store is logged at error
  // level and goes no further, so the call's output still reaches the model. It blocks while the
  // manager stores (a network write with an object store): the managed call runs it on a worker.
  void _handle_automatic_tool_storage(const schema::ToolStorageParams& params,
                                      const ornil::rt::Value& config = {});
  // What is stored of an output: a Command's update (an empty mapping when it has none; TypeError
  // when it is no mapping) or a mapping, each by its "result" entry when it has one, else whole; a
  // text as it is; anything else by its text form.
  static ornil::rt::Value _extract_storable_data(const ornil::rt::Value& tool_output);

  // ---- The tools node (langgraph_react_agent_tool_node.cpp) ----

  // The node that runs the tool calls of the conversation's last message: nothing (an empty update)
  // when the agent has no tools or that message is no AI message with tool calls.
  ornil::lg::NodeFn _create_tool_node_logic();
  // Runs the calls of `last_message` at once, one task each, and folds their results in the order
  // they finish: the first max_tool_calls_per_turn of them, at most max_concurrent_tool_calls in
  // their tool at a time; each call past the first bound is answered at once, first, with
  // _not_run_past_bound_result. A call's id that is absent or empty is settled first (also on the
  // message itself, so the next model turn pairs the result with its call). When a task fails, or
  // the node is cancelled, the tasks still running are cancelled and awaited before the error goes
  // on.
  ornil::rt::Awaitable<ornil::rt::Value> _execute_tool_calls(
      std::shared_ptr<ornil::lc::AIMessage> last_message, ornil::rt::Value state,
      ornil::lc::RunnableConfig config);
  // The result of a call not run because its turn asked for `asked` calls, more than
  // max_tool_calls_per_turn: a tool message "Tool '<name>' was not run: this turn asked for <asked>
  // tool calls, more than max_tool_calls_per_turn (<bound>); ask for it again in a later turn."
  schema::ToolCallResult _not_run_past_bound_result(const ornil::rt::Map& tool_call, std::size_t asked) const;
  // Folds one call's result into the step's accumulators, each field only when non-empty.
  // `pending_artifacts` holds a list.
  static void _accumulate_tool_result(const schema::ToolCallResult& tool_result,
                                      ornil::rt::List& tool_messages,
                                      const ornil::rt::Value& pending_artifacts,
                                      ornil::rt::Map& aggregated_metadata_delta,
                                      ornil::rt::List& reference_updates,
                                      std::vector<ornil::lc::UsageMetadata>& total_tools_token_usage);
  // The step's state update, keys in order: "messages", "artifacts", then "references" when there
  // are any, "metadata" (the step's delta without "previous_step_ids", laid over the state's
  // metadata in a new map) when the delta has anything else, "total_usage" when any call reported
  // usage.
  static ornil::rt::Value _build_tool_state_updates(
      ornil::rt::List tool_messages, ornil::rt::Value pending_artifacts, ornil::rt::List reference_updates,
      ornil::rt::Map aggregated_metadata_delta,
      const std::vector<ornil::lc::UsageMetadata>& total_tools_token_usage,
      const ornil::rt::Value& state_metadata);
  // The calls' usage summed in order; none for no usage.
  static std::optional<ornil::lc::UsageMetadata> _process_tool_usage(
      const std::vector<ornil::lc::UsageMetadata>& total_tools_token_usage);

  // ---- One tool call (langgraph_react_agent_tool_call.cpp) ----

  // Carries one call ({"name", "args", "id"}) through the approval gate, the managed execution and
  // the conversion of its output, and tags its first tool message with the approval ("hitl") and,
  // when it is the only message, the tool's usage. A call without an id (absent, null or empty) gets
  // "tool_call_" + 8 hex digits, written into `tool_call`. A blocking decision returns the blocked
  // result as it is. A tool with an approval setting whose approval cannot be obtained (the gate
  // fails or gives no decision) is not run.
  ornil::rt::Awaitable<schema::ToolCallResult> _run_single_tool_call(
      ornil::rt::Map tool_map, ornil::rt::Map tool_call, std::shared_ptr<ToolCallContext> context);
  // Puts `usage_metadata` under "usage_metadata" in the response metadata of the one message, when
  // there is exactly one, it is a tool message and the usage is not none.
  static void _add_usage_metadata_to_tool_message(std::vector<ornil::lc::MessagePtr>& messages,
                                                  const ornil::rt::Value& usage_metadata);

  // ---- Managed tool execution (langgraph_react_agent_tool_execution.cpp) ----

  struct ManagedToolOutput {
    ornil::rt::Value output;      // the tool's output, or the text of what went wrong
    double execution_time = 0.0;  // seconds, on the steady clock; 0.0 when no tool was found
    ornil::rt::List references;   // reference chunks the output carries
  };
  // Runs one call: its references to stored outputs resolved, its run configuration built, the
  // tool streamed (has_streaming()) or invoked, its references taken and its output stored when the
  // tool asks for it. Every ordinary error becomes the output's text: "Error: Tool '<name>' not
  // found." (no tool), "Reference error in tool '<name>': <error>", "Error executing tool '<name>':
  // <error>" (both logged); cancellation passes through.
  ornil::rt::Awaitable<ManagedToolOutput> _execute_tool_with_management(ornil::lc::ToolPtr tool,
                                                                        ornil::rt::Map tool_call,
                                                                        std::string tool_call_id,
                                                                        ornil::rt::Value config,
                                                                        ornil::rt::Value state);
  // The arguments to run the call with: the call's "args" value itself, unless the state and the
  // agent both hold a tool output manager; then a new map with the references resolved, checked
  // whether or not the thread holds outputs (ToolReferenceError for a bad one). It blocks on the
  // manager's look-ups: the managed call runs it on a worker.
  ornil::rt::Value _resolve_tool_arguments(const ornil::rt::Map& tool_call, const ornil::rt::Value& state,
                                           const ornil::rt::Value& config = {}) const;
  // The run configuration one call's tool receives: _create_tool_config's, plus the state's
  // manager under "tool_output_manager" and the call id under "call_id" (when the state and the
  // agent both hold a manager), plus the step of the running A2A stream that announced the call
  // (_find_tool_call_parent_step) as "parent_step_id", at top level and in a "configurable" map of
  // this call's own.
  ornil::rt::Value _create_enhanced_tool_config(const ornil::rt::Value& config, const ornil::rt::Value& state,
                                                const std::string& tool_name,
                                                const std::string& tool_call_id) const;

 protected:
  OwnClassName own_class_name() const override {
    return {typeid(LangGraphReactAgent), "LangGraphReactAgent"};
  }
  // The base's steps, then the sub-agents' registration, which compiles the graph a second time.
  void _finish_construction() override;

  // The approval gate reads the agent's own tool configurations, never a request's
  // (langgraph_react_agent_hitl.cpp).
  const ornil::rt::Map& _hitl_tool_configs() const override { return *tool_configs; }
  const std::string& _hitl_agent_name() const override { return name; }
  std::set<std::string> _hitl_resolved_tool_names() const override;
  schema::A2AEvent _hitl_tool_result_event(const ornil::lc::ToolMessage& message) override {
    return _create_tool_result_event(message);
  }

 private:
  std::vector<std::shared_ptr<AgentInterface>> agents_;
};

// The same agent under the other names the A2A publishing table knows.
class LangGraphAgent : public LangGraphReactAgent {
 public:
  using LangGraphReactAgent::LangGraphReactAgent;

 protected:
  OwnClassName own_class_name() const override { return {typeid(LangGraphAgent), "LangGraphAgent"}; }
};

class LangChainAgent : public LangGraphReactAgent {
 public:
  using LangGraphReactAgent::LangGraphReactAgent;

 protected:
  OwnClassName own_class_name() const override { return {typeid(LangChainAgent), "LangChainAgent"}; }
};

}  // namespace ornil_agents::agent
