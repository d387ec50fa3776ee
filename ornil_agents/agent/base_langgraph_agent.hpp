// The base of every graph agent: it turns an agent's name, instruction, model and tools into a
// compiled state graph that a subclass defines, and runs it.
//
//   auto agent = make_agent<MyGraphAgent>(LangGraphAgentOptions{
//       .name = "helper",
//       .instruction = "Answer briefly.",
//       .model = "openai/gpt-4o-mini",
//       .tools = rt::Value::list({search_tool}),
//   });
//   rt::Map result = co_await agent->arun("What is new?", {});   // {"output", "full_final_state"}
//
// Graph agents are made only by make_agent: construction finishes once the object is complete, so
// the memory identity hashes the most-derived class name and the graph comes from the subclass's
// define_graph. A failure anywhere yields no agent. A subclass supplies the graph (define_graph),
// the graph input for a query (_prepare_graph_input) and the run's output from the final state
// (_format_graph_output); its constructor takes the AgentKey first and passes it on.
//
// Tools: the regular tools given at construction (elements that are no tools are left out with a
// warning; a tool declaring a configuration schema gets its configuration operations and the
// agent's entry for its name as default), then the A2A tools of the last registration of remote
// cards, the delegation tools of the last registration of sub-agents and the MCP tools, in that
// order: resolved_tools, the list the graph binds. Each graph build renames every resolved tool in
// place to the model provider's tool-name rules. No MCP server is contacted before the first run.
//
// Runs: run (blocking; RuntimeError inside a running loop: await arun there), arun, arun_stream
// (lazy: nothing runs before the first next()). Each graph pass gets {"configurable": {...}} with a
// thread identifier under thread_id_key, generated into the caller's own mapping when absent.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ornil_agents/agent/a2a_event.hpp"
#include "ornil_agents/agent/a2a_stream_linkage.hpp"
#include "ornil_agents/agent/a2a_streaming_agent.hpp"
#include "ornil_agents/agent/base_agent.hpp"
#include "ornil_agents/memory/base.hpp"
#include "ornil_agents/schema/a2a.hpp"
#include "ornil_agents/utils/langgraph/tool_managers/base_tool_manager.hpp"
#include "platform/chat/messages.hpp"
#include "platform/core/event.hpp"
#include "platform/graph/state_graph.hpp"
#include "runtime/async/context.hpp"
#include "runtime/async/stream.hpp"
#include "runtime/value/value.hpp"

// Declared only, as in interface.hpp: held by pointer or passed, never built here.
namespace ornil_core {
class StreamEventHandler;
}  // namespace ornil_core
namespace ornil::lg {
struct StreamPart;
}  // namespace ornil::lg
namespace ornil_agents::utils::langgraph::tool_managers {
class A2AToolManager;
class DelegationToolManager;
}  // namespace ornil_agents::utils::langgraph::tool_managers

namespace ornil_agents::agent {

using utils::langgraph::tool_managers::Tools;

// The conversation thread of the A2A event stream running in this context (null outside one).
extern ornil::rt::ContextVar<ornil::rt::Value> THREAD_ID_CVAR;
// How the A2A event stream links steps: "parallel" (to all completed tool steps) or "sequential".
extern ornil::rt::ContextVar<std::string> OPERATION_MODE_CVAR;

// The output of a run whose final state holds no answer.
inline constexpr std::string_view EXTRACTION_FAILED_OUTPUT =
    "Error: Could not extract output from agent's final state.";

// The A2A event stream's parts for a model invoker's tokens: a text the model emitted, or, for an
// emitted value that is no text, the JSON text of its event (read by
// _convert_raw_token_to_a2a_event).
inline constexpr std::string_view A2A_TOKEN_MODE = "token";
inline constexpr std::string_view A2A_RAW_TOKEN_MODE = "raw_token";

// How long the MCP client may take to connect its servers on the first run.
inline constexpr double MCP_INITIALIZE_TIMEOUT_SECONDS = 30.0;

// The state of one run of the A2A event stream. The containers are new for each record unless the
// creator passes its own.
struct _StreamingContext {
  ornil::rt::Value original_query;
  ornil::rt::Value graph_input;  // a mapping
  ornil::rt::Value config;       // the graph run config
  ornil::rt::Value memory_user_id;
  ornil::rt::Value current_thread_id;
  std::optional<ornil::rt::Token<ornil::rt::Value>> token;
  // The stream's own step linkage (null without a thread identifier) and its variable's token.
  std::shared_ptr<A2AStreamLinkage> linkage;
  std::optional<ornil::rt::Token<std::shared_ptr<A2AStreamLinkage>>> linkage_token;
  bool enable_token_streaming = false;
  bool final_event_yielded = false;
  bool input_snapshot_seen = false;  // the graph's first values item is the run's input
  ornil::rt::Value pending_artifacts = ornil::rt::make_list();
  std::shared_ptr<std::set<std::string>> seen_artifact_hashes = std::make_shared<std::set<std::string>>();
  std::size_t processed_message_count = 0;
  ornil::rt::Value final_state = ornil::rt::make_map();
  ornil::rt::Value last_final_content;  // the content of the latest final response, null before one
  bool saved_memory = false;
};

// What one values snapshot gives the stream: its records in message order, whether a final
// response is among them, and how many messages have now been handled.
struct A2AStreamItemResult {
  std::vector<schema::A2AEvent> events;
  bool is_final = false;
  std::size_t processed_message_count = 0;
};

// The constructor's arguments. `kwargs` are the further named options: the memory options
// ("memory_backend", "agent_id", "memory_namespace", "memory_retrieval_limit",
// "memory_max_chars", "save_interaction_to_memory"); any other is accepted and has no effect.
struct LangGraphAgentOptions {
  std::string name;
  std::string instruction;
  std::optional<std::string> description = std::nullopt;
  ModelArgument model = {};
  ornil::rt::Value tools = {};  // a list; the agent keeps a new list of the same elements
  ConfigArgument config = {};
  ornil::rt::Value tool_configs = {};
  std::optional<ornil::lg::StateSchema> state_schema = std::nullopt;  // none: messages only
  std::string thread_id_key = "thread_id";
  ornil_core::EventEmitterPtr event_emitter = nullptr;
  std::shared_ptr<ornil::lg::BaseCheckpointSaver> checkpointer = nullptr;
  bool enable_a2a_token_streaming = false;
  ornil::rt::Map kwargs = {};
};

// Builds the MCP client of a server table (server name to configuration).
using McpClientFactory =
    std::function<std::shared_ptr<mcp::client::BaseMCPClient>(const ornil::rt::Map& servers)>;

class BaseLangGraphAgent;

// Proves a constructor call comes from make_agent.
class AgentKey {
  template <class Agent, class... Args>
  friend std::shared_ptr<Agent> make_agent(Args&&... args);
  AgentKey() = default;
};

// Constructs a graph agent (Agent(AgentKey, args...)) and finishes its construction.
template <class Agent, class... Args>
std::shared_ptr<Agent> make_agent(Args&&... args);

class BaseLangGraphAgent : public BaseAgent, public A2AStreamingAgent {
 public:
  ~BaseLangGraphAgent() override;  // in the .cpp, where the tool managers are complete

  // ---- attributes ----
  std::optional<ornil::lg::StateSchema> state_schema;
  std::string thread_id_key;
  bool enable_a2a_token_streaming = false;
  ornil_core::EventEmitterPtr event_emitter;
  std::shared_ptr<ornil::lg::BaseCheckpointSaver> checkpointer;

  // Memory (set once at construction).
  ornil::rt::Value memory_backend;
  std::string memory_agent_id;
  ornil::rt::Value memory_namespace;
  std::int64_t memory_retrieval_limit = 0;
  std::int64_t memory_max_chars = 0;
  bool save_interaction_to_memory = true;
  memory::MemoryPtr memory;
  memory::MemoryPtr _mem0_client;  // the same adapter as `memory`

  std::unique_ptr<utils::langgraph::tool_managers::A2AToolManager> a2a_tool_manager;
  std::unique_ptr<utils::langgraph::tool_managers::DelegationToolManager> delegation_tool_manager;
  Tools regular_tools;
  Tools mcp_tools;
  Tools resolved_tools;
  std::shared_ptr<const ornil::lg::CompiledStateGraph> _compiled_graph;

  // The tool-result steps of each conversation thread, carried from one A2A event stream to the
  // next on that thread (each stream keeps the rest of its linkage itself, A2AStreamLinkage).
  CoordinatorStepTable _coordinator_completed_tool_steps_by_thread;

  // Builds the MCP client from the server table; unset, a LangchainMCPClient (set it before adding
  // servers to use another).
  McpClientFactory mcp_client_factory;
  double mcp_initialize_timeout = MCP_INITIALIZE_TIMEOUT_SECONDS;

  // ---- module state and instruction ----

  // A new emitter with one stream handler named "<name>_A2AStreamHandler"; not stored.
  ornil_core::EventEmitterPtr _create_default_event_emitter() const;
  // The first stream handler of event_emitter, or null.
  std::shared_ptr<ornil_core::StreamEventHandler> _get_stream_handler() const;
  // Has the date paragraph put before the instruction (built once here, so a bad zone fails now).
  void _add_system_date_context();
  // The instruction as a model turn sends it: today's date paragraph, a blank line, the
  // instruction. The date is read at each call, so a long-lived agent never shows a stale day.
  virtual std::string current_instruction() const;
  // Sets the step-linkage mode of the current context only. ValueError for anything but
  // "parallel" and "sequential" (the mode in force stays).
  void set_operation_mode(const std::string& mode);

  // ---- memory ----
  std::string _default_memory_agent_id(const std::string& name) const;
  static bool _parse_bool_value(const ornil::rt::Value& value);
  bool _memory_enabled() const noexcept { return memory != nullptr; }
  bool _has_lm_invoker() const noexcept { return lm_invoker != nullptr; }
  ornil::rt::Awaitable<ornil::rt::Value> _memory_search(ornil::rt::Value query,
                                                        ornil::rt::Value override_user_id);
  ornil::rt::Awaitable<void> _memory_save_interaction(ornil::rt::Value user_text, ornil::rt::Value ai_text,
                                                      ornil::rt::Value memory_user_id);

  // ---- tools ----
  void register_a2a_agents(std::vector<ornil::a2a::AgentCard> agent_cards) override;
  void register_delegation_agents(std::vector<std::shared_ptr<AgentInterface>> agents);
  // Replaces the regular tools; rebuild_graph none counts as true.
  void update_regular_tools(ornil::rt::Value new_tools, std::optional<bool> rebuild_graph = std::nullopt);

  // ---- runs ----
  // arun gives {"output": the answer (_format_graph_output of the final state), "full_final_state":
  // the graph's last state (the ReAct agent's: react_agent_state.hpp)}; a failure inside the graph
  // raises RuntimeError "Agent '<name>': Graph execution failed: <error>".
  ornil::rt::Map run(const std::string& query, const ornil::rt::Map& kwargs = {}) override;
  ornil::rt::Awaitable<ornil::rt::Map> arun(std::string query, ornil::rt::Map kwargs) override;
  ornil::rt::AsyncStream<ornil::rt::Value> arun_stream(std::string query, ornil::rt::Map kwargs) override;
  // Whether the A2A event stream yields this event record (no value but a record is one).
  bool _should_yield_a2a_event(const ornil::rt::Value& event_data) const;
  bool _should_yield_a2a_event(const ornil::rt::Map& event) const;

  // ---- A2A event stream (base_langgraph_agent_a2a_*.cpp) ----
  //
  //   auto events = agent->arun_a2a_stream("What is new?", {{"configurable", rt::Map{{"thread_id", "t1"}}}});
  //   while (auto event = co_await events.next()) send(*event);   // A2A event records
  //
  // Lazy: the MCP tools are registered at the first next(), then the stream's state is built (its
  // errors raise there, before any record), then: the opening status, the records of the graph
  // run as it goes (a step starts only once the records before it were taken), the closing status
  // and "Stream finished." when no final response came, or, after a failure, one error record
  // {"event_type": ERROR, "status": "failed", "content": "Error: ...", ["artifacts"]}. Closing or
  // cancelling the stream cancels the graph run; its clean-up runs once however it ends.
  ornil::rt::AsyncStream<schema::A2AEvent> arun_a2a_stream(std::string query,
                                                           ornil::rt::Map kwargs = {}) override;

  // A record of this agent (create_a2a_event with the agent's name).
  schema::A2AEvent _create_a2a_event(schema::A2AStreamEventType event_type, ornil::rt::Value content,
                                     A2AEventFields fields = {}) const;
  // The record of a tool's result, linked to the record that announced its call (or to the
  // sub-agent steps it reports) and counted as a completed step of the running stream.
  schema::A2AEvent _create_tool_result_event(const ornil::lc::ToolMessage& message);
  // The step of the record that announced tool call `tool_call_id` in the stream running in this
  // context; none outside this agent's stream or for a call it has not announced.
  std::optional<std::string> _find_tool_call_parent_step(const std::string& tool_call_id) const;

  // Step linkage of records (never raise: a failure is a warning and leaves the record as it was).
  void _link_tool_call_to_previous_status(schema::A2AEvent& event) const;
  void _register_tool_call_parent_steps(const schema::A2AEvent& event,
                                        const ornil::rt::Value& tool_calls_details) const;
  static ornil::rt::Value _get_sub_agent_previous_steps(const ornil::lc::ToolMessage& message);
  ornil::rt::Value _determine_previous_step_ids(const ornil::lc::ToolMessage& message,
                                                const ornil::rt::Value& sub_prev) const;
  void _record_tool_completion(const ornil::lc::ToolMessage& message, const schema::A2AEvent& event) const;
  static bool _is_final_response(const ornil::lc::AIMessage& message);
  ornil::rt::Value _build_metadata_for_final_response(bool is_final_response) const;
  ornil::rt::Value _get_previous_step_ids() const;
  static ornil::rt::Value _filter_step_ids_by_mode(const std::vector<std::string>& step_ids,
                                                   const std::string& operation_mode);
  // Opens the step counter scope and, with a thread identifier, the stream's linkage and the thread
  // variable; _cleanup_thread_context closes them (never raises).
  void _setup_thread_context(_StreamingContext& context);
  void _cleanup_thread_context(_StreamingContext& context);

 protected:
  ornil::rt::AsyncStream<schema::A2AEvent> _arun_a2a_stream(std::string query, ornil::rt::Map kwargs);
  _StreamingContext _initialize_streaming_context(const std::string& query, const ornil::rt::Map& kwargs);
  schema::A2AEvent _create_initial_status_event(_StreamingContext& context) const;
  schema::A2AEvent _create_thinking_finished_event() const;
  schema::A2AEvent _create_completion_event(const _StreamingContext& context) const;
  schema::A2AEvent _handle_streaming_error(const _StreamingContext& context,
                                           const std::exception_ptr& error) const;

  // The graph run's items in order: graph stream parts, and with a model invoker its tokens
  // (A2A_TOKEN_MODE, A2A_RAW_TOKEN_MODE), each token before any part that came after it.
  std::vector<std::string> _get_stream_modes(const _StreamingContext& context) const;
  ornil::rt::AsyncStream<ornil::lg::StreamPart> _create_graph_stream(_StreamingContext& context);
  ornil::rt::AsyncStream<ornil::lg::StreamPart> _create_lm_invoker_token_stream(_StreamingContext& context);
  std::optional<schema::A2AEvent> _convert_raw_token_to_a2a_event(const std::string& raw_event) const;
  std::optional<schema::A2AEvent> _process_message_stream_item(const ornil::rt::Value& message_data) const;
  schema::A2AEvent _create_token_event(ornil::rt::Value content) const;

  // One values or custom item (context's final state and message count updated). The records of a
  // snapshot are built with a turn of the loop every few hundred messages, as a turn of many tool
  // calls gives as many.
  ornil::rt::Awaitable<A2AStreamItemResult> _process_graph_stream_item(const ornil::lg::StreamPart& item,
                                                                       _StreamingContext& context);
  ornil::rt::Awaitable<A2AStreamItemResult> _process_a2a_stream_item(const ornil::rt::Value& item,
                                                                     _StreamingContext& context);
  void _process_artifacts(const ornil::rt::Value& item, _StreamingContext& context, bool queue) const;
  void _enhance_event_with_context(schema::A2AEvent& event, const ornil::rt::Value& item,
                                   _StreamingContext& context, const ornil::rt::Value& references,
                                   bool is_final) const;
  static void _merge_event_metadata(schema::A2AEvent& event, const ornil::rt::Value& item);
  static ornil::rt::Value _merge_previous_step_ids(const ornil::rt::Value& state_prev,
                                                   const ornil::rt::Value& event_prev);
  ornil::rt::Awaitable<std::optional<std::pair<schema::A2AEvent, bool>>> _parse_a2a_stream_message(
      const ornil::rt::Value& message);
  std::pair<schema::A2AEvent, bool> _create_ai_message_event(const ornil::lc::AIMessage& message) const;
  // The record of a model turn's tool calls, built with a turn of the loop every few hundred calls.
  ornil::rt::Awaitable<schema::A2AEvent> _create_tool_call_event(const ornil::lc::AIMessage& message) const;
  static ornil::rt::Value _extract_tool_info_from_message(const ornil::lc::ToolMessage& message);
  static std::string _build_tool_event_content(const ornil::rt::Value& tool_name,
                                               const ornil::rt::Value& tool_output,
                                               const ornil::lc::ToolMessage& message);
  static void _propagate_hitl_metadata(const ornil::lc::ToolMessage& message, schema::A2AEvent& event);
  static std::string _get_tool_processing_content(const std::vector<std::string>& tool_names);

  // The final response's streaming mark, and the memory saves (early with the full text, and after
  // the graph run when no save happened yet).
  void _update_final_response_for_streaming(const _StreamingContext& context, schema::A2AEvent& event) const;
  ornil::rt::Awaitable<void> _capture_final_content_if_needed(_StreamingContext& context,
                                                              const schema::A2AEvent& event);
  ornil::rt::Awaitable<void> _persist_memory_if_needed(_StreamingContext& context);

  std::shared_ptr<A2AStreamLinkage> _current_linkage() const;

 public:
  // ---- MCP ----
  // Closes the MCP client's sessions; never raises an ordinary error; keeps the client, its tools
  // and the registration.
  ornil::rt::Awaitable<void> cleanup();

 protected:
  BaseLangGraphAgent(AgentKey key, LangGraphAgentOptions options);
  OwnClassName own_class_name() const override { return {typeid(BaseLangGraphAgent), "BaseLangGraphAgent"}; }

  // The steps that need the complete object; make_agent calls it once. Subclasses that override it
  // call the base first.
  virtual void _finish_construction();
  template <class Agent, class... Args>
  friend std::shared_ptr<Agent> make_agent(Args&&... args);

  void _initialize_memory_from_kwargs(const std::string& agent_name, ornil::rt::Map& kwargs);

  Tools _resolve_and_validate_tools();
  void _configure_injected_tool(ornil::lc::BaseTool& tool);
  bool _should_auto_inject_config(const ornil::lc::BaseTool& tool) const;
  void _auto_inject_config_capabilities(ornil::lc::BaseTool& tool);
  void _apply_agent_config_to_tool(ornil::lc::BaseTool& tool);
  ornil::rt::Value _get_agent_config_for_tool(const std::string& tool_name) const;
  void _sanitize_tool_names();

  std::shared_ptr<const ornil::lg::CompiledStateGraph> _build_and_compile_graph();
  // The three hooks every graph agent supplies; the base bodies raise NotImplementedError.
  virtual std::shared_ptr<const ornil::lg::CompiledStateGraph> define_graph(
      ornil::lg::StateGraph& graph_builder) = 0;
  virtual ornil::rt::Value _prepare_graph_input(const ornil::rt::Value& input_data,
                                                const ornil::rt::Map& kwargs) = 0;
  virtual ornil::rt::Value _format_graph_output(const ornil::rt::Value& final_state_result) = 0;
  // The request metadata of a call: kwargs["metadata"] itself when present, else a new mapping.
  static ornil::rt::Value _extract_metadata_from_kwargs(const ornil::rt::Map& kwargs);
  static ornil::rt::Value _extract_output_from_dict_state(const ornil::rt::Value& dict_state);
  static ornil::rt::Value _extract_output_from_list_state(const ornil::rt::Value& list_state);
  static ornil::rt::Value _extract_output_from_final_state(const ornil::rt::Value& final_state_result);

  void _rebuild_resolved_tools();
  void _rebuild_graph();

  // The pass itself, without the MCP set-up. `query` as the caller gave it (a text, or a mapping
  // with "query" where the kind accepts one).
  ornil::rt::Awaitable<ornil::rt::Map> _arun(ornil::rt::Value query, ornil::rt::Map kwargs);
  ornil::rt::Value _create_graph_config(const ornil::rt::Map& kwargs);
  ornil::rt::AsyncStream<ornil::rt::Value> _arun_stream(ornil::rt::Value query, ornil::rt::Map kwargs);
  ornil::rt::AsyncStream<ornil::rt::Value> _stream_with_lm_invoker(ornil::rt::Value query,
                                                                   ornil::rt::Map kwargs);
  ornil::rt::AsyncStream<ornil::rt::Value> _stream_with_langgraph(ornil::rt::Value query,
                                                                  ornil::rt::Map kwargs);
  ornil::rt::Value _process_langgraph_event(const ornil::rt::Value& event) const;

  void _initialize_mcp_client() override;
  ornil::rt::Awaitable<void> _register_mcp_tools() override;

 private:
  bool date_context_ = false;  // whether current_instruction() puts the date paragraph first
  ornil::rt::Map construction_kwargs_;
};

// Constructs a graph agent (Agent(AgentKey, args...)) and finishes its construction.
template <class Agent, class... Args>
std::shared_ptr<Agent> make_agent(Args&&... args) {
  static_assert(std::is_base_of_v<BaseLangGraphAgent, Agent>, "make_agent builds graph agents");
  auto agent = std::make_shared<Agent>(AgentKey(), std::forward<Args>(args)...);
  static_cast<BaseLangGraphAgent&>(*agent)._finish_construction();
  return agent;
}

}  // namespace ornil_agents::agent
