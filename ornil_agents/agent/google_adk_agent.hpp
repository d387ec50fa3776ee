// An agent whose conversation, model calls, tool calls and hand-overs to sub-agents run on the agent
// kit (platform/adk): it keeps one kit agent (an adk::LlmAgent built from its tools and sub-agents)
// and one in-memory session service.
//
//   auto agent = std::make_shared<GoogleADKAgent>(GoogleADKAgentOptions{
//       .name = "Weather Agent", .instruction = "Answer briefly.", .model = "gemini-2.0-flash",
//       .tools = rt::Value::list({weather_function})});           // named "Weather_Agent"
//   rt::Map result = co_await agent->arun("Weather in Paris?", {});   // {"output", "tool_calls", "session_id"}
//   auto texts = agent->arun_stream("Hi", {});                         // the answer's text parts
//   auto items = agent->arun_a2a_stream("Hi", rt::Map{{"thread_id", "task-1"}});  // status items
//
// Tools (an rt::List): kit tools (adk::BaseTool, kept with their names sanitised), functions
// (adk::NamedFunction, renamed in place and wrapped in adk::FunctionTool) and chat-layer tools
// (ornil::lc::BaseTool, wrapped in adk::LangchainTool, since a C++ tool is no callable); anything
// else is refused ("Unsupported tool type: int"). Sub-agents are GoogleADKAgents read anew on each
// rebuild: their name (sanitised with this agent's rules), instruction, model and tools.
//
// The kit agent is built at construction and again whenever tools are added (MCP tools on the
// first run, remote agents by register_a2a_agents); each run copies the pointer, so a rebuild
// reaches later runs only. Runs, streams and status streams report ordinary failures in their
// output; cancellation passes through. Sessions live in the service for the agent's lifetime (one
// per A2A task when published): nothing removes them. The query is logged whole at info level.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ornil_agents/agent/base_agent.hpp"
#include "platform/adk/adk.hpp"
#include "runtime/async/stream.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::agent {

// The sampling temperature of every kit agent this class builds.
inline constexpr double MODEL_TEMPERATURE = 0.2;

// Where a client is sent to authorise a tool when the credential request names no usable address:
// a placeholder under the reserved ".invalid" domain unless the build sets another
// (ORNIL_ADK_DEFAULT_AUTH_URL).
extern const char* const DEFAULT_AUTH_URL;

class GoogleADKAgent;

struct GoogleADKAgentOptions {
  std::string name;
  std::string instruction;
  std::string model;            // the kit's model text ("gemini-2.0-flash"), passed on unchanged
  ornil::rt::Value tools = {};  // an rt::List of tools, or none
  std::optional<std::string> description = std::nullopt;  // absent or empty: the instruction
  std::int64_t max_iterations = 3;
  std::vector<std::shared_ptr<GoogleADKAgent>> agents = {};
  ConfigArgument config = {};
  ornil::rt::Value tool_configs = {};
};

// What a run works in: its runner, session, user and message.
struct RunEnvironment {
  ornil::adk::Runner runner;
  std::string session_id;
  std::string user_id;
  ornil::adk::Content user_message;
};

class GoogleADKAgent : public BaseAgent {
 public:
  // ValueError "Unsupported tool type: <type>" for a tool of another kind, "Failed to initialize
  // ADK agent: <error>" when the kit refuses the agent (see load_agent); the base's errors as they are.
  explicit GoogleADKAgent(GoogleADKAgentOptions options);

  std::int64_t max_iterations;  // clamped into 1..10; kept, not read
  // How each run goes: its configuration's "max_llm_calls" (at least 1; the kit's 500 by default).
  ornil::adk::RunConfig run_config;
  std::vector<std::shared_ptr<GoogleADKAgent>> agents;
  std::shared_ptr<ornil::adk::InMemorySessionService> session_service;
  std::shared_ptr<const ornil::adk::LlmAgent> adk_native_agent;  // null until built

  // ---- construction (google_adk_agent.cpp) ----

  // The entries laid over the kit's invoker configuration (ModelRegistry) for this agent's model:
  // its configuration's "max_answer_size" (bytes, at least 1; ValueError naming it otherwise).
  ornil::rt::Map kit_invoker_config() const;
  // One tool as a kit tool (see the header comment).
  ornil::adk::ToolPtr process_tool(const ornil::rt::Value& tool) const;
  // Every entry of `tools`, in order, as kit tools, in a new list.
  ornil::rt::ListPtr setup_tools() const;
  // Builds the kit agent (and its sub-agents) from the current tools, agents, name, instruction and
  // model, and replaces adk_native_agent. Any ordinary error is logged and raised as ValueError
  // "Failed to initialize ADK agent: <error>", chained to it; the previous kit agent stays.
  void load_agent();

  // ---- runs (google_adk_agent_run.cpp) ----

  // ValueError "ADK Native agent not initialized." without a kit agent; the MCP set-up's error;
  // otherwise the session created (get-or-create) and a new runner on the current kit agent.
  ornil::rt::Awaitable<RunEnvironment> prepare_run_environment(
      std::string query, std::optional<std::string> session_id_override = {},
      std::optional<std::string> user_id_override = {}, std::optional<std::string> app_name_override = {},
      std::string log_prefix = "Processing");
  // {"output", "tool_calls", "session_id"}, or on failure {"output": "Error in agent execution:
  // <error>", "error", "session_id"}. Reads "session_id", "user_id" and "app_name".
  ornil::rt::Awaitable<ornil::rt::Map> _arun(std::string query, ornil::rt::Map kwargs);
  ornil::rt::Awaitable<ornil::rt::Map> arun(std::string query, ornil::rt::Map kwargs = {}) override;
  // RuntimeError "Agent '<name>': Error in synchronous 'run'. Original: <error>" inside a running loop.
  ornil::rt::Map run(const std::string& query, const ornil::rt::Map& kwargs = {}) override;

  // The event's text parts, stripped, the non-empty ones joined by blanks.
  static std::string extract_text_from_event(const ornil::adk::Event& event);
  // {"name", "args" (a map or none)} per function call, in order.
  static ornil::rt::List extract_tool_calls_from_event(const ornil::adk::Event& event);
  // {"name", "response"} per function response, in order.
  static ornil::rt::List extract_tool_responses_from_event(const ornil::adk::Event& event);

  // ---- text stream, clean-up, invocation context (google_adk_agent_stream.cpp) ----

  // Each text part as its event arrives, stripped; on failure one last text "Error in streaming:
  // <error>", "Error in streaming setup: <error>" (a ValueError while preparing) or "Unexpected
  // error in arun_stream setup: <error>".
  ornil::rt::AsyncStream<ornil::rt::Value> arun_stream(std::string query,
                                                       ornil::rt::Map kwargs = {}) override;
  static ornil::rt::AsyncStream<std::string> process_adk_events(
      ornil::rt::AsyncStream<ornil::adk::Event> events);
  // Closes the MCP client, if any; never raises an ordinary error.
  ornil::rt::Awaitable<void> cleanup();
  ornil::rt::Awaitable<ornil::adk::InvocationContext> create_invocation_context(std::string query,
                                                                                std::string session_id);

  // ---- authorisation requests (google_adk_agent_auth.cpp) ----

  // A function call "adk_request_credential" whose id the event lists as long-running.
  virtual bool check_event_requires_auth(const ornil::adk::Event& event) const;
  // The first usable address of the event's credential requests, else DEFAULT_AUTH_URL. Usable: a
  // text holding an absolute https URL (http only for a loopback host).
  virtual std::string extract_auth_url_from_event(const ornil::adk::Event& event) const;
  // auth_config["exchanged_auth_credential"]["oauth2"]["auth_uri"] along maps, else none.
  virtual ornil::rt::Value get_auth_uri_from_config(const ornil::rt::Value& auth_config) const;
  virtual ornil::rt::Value get_oauth_uri_from_credential(const ornil::rt::Value& credential) const;

  // ---- the A2A status stream (google_adk_agent_a2a.cpp) ----

  // Items {"status", "content"} (see the module README). `configurable`: none, or a mapping whose
  // "thread_id" is the session. `kwargs`: "user_id", "app_name".
  virtual ornil::rt::AsyncStream<ornil::rt::Map> arun_a2a_stream(std::string query,
                                                                 ornil::rt::Value configurable = {},
                                                                 ornil::rt::Map kwargs = {});
  // The items of one run's events in a session (what arun_a2a_stream yields once the run is set up):
  // one per event at most, up to the first that ends the stream; then, when the events ran out
  // without such an event, "completed" with "No specific response was generated, but the task
  // completed."; an ordinary error of the events as one "failed" item; cancellation as one
  // "canceled" item, raised on the next pull.
  ornil::rt::AsyncStream<ornil::rt::Map> status_items(ornil::rt::AsyncStream<ornil::adk::Event> events,
                                                      std::string session_id) const;
  // The event's item (or none) and whether it ends the stream.
  std::pair<std::optional<ornil::rt::Map>, bool> process_adk_event(
      const ornil::adk::Event& event, std::vector<std::string>& pending_text) const;
  ornil::rt::Map handle_auth_event(const ornil::adk::Event& event) const;
  ornil::rt::Map handle_tool_calls_event(
      const ornil::adk::Event& event, const std::optional<ornil::rt::List>& tool_calls = std::nullopt) const;
  ornil::rt::Map handle_final_response_event(const ornil::adk::Event& event) const;
  std::optional<ornil::rt::Map> handle_text_content_event(const ornil::adk::Event& event,
                                                          std::vector<std::string>& pending_text) const;

  // ---- remote agents as tools ----

  void register_a2a_agents(std::vector<ornil::a2a::AgentCard> agent_cards) override;

 protected:
  OwnClassName own_class_name() const override { return {typeid(GoogleADKAgent), "GoogleADKAgent"}; }

  // ---- MCP tools (google_adk_agent_mcp.cpp) ----

  // A new GoogleADKMCPClient for a copy of the MCP server table (none for an empty one), installed
  // with _set_mcp_client_safely.
  void _initialize_mcp_client() override;
  // Connects the client and puts its servers' kit tools after the agent's other tools, in place of
  // those of an earlier registration, then rebuilds the kit agent. The tool list changes only
  // once the rebuild succeeded. Errors are logged and raised again.
  ornil::rt::Awaitable<void> _register_mcp_tools() override;

 private:
  // The streams' bodies; `keep_alive` holds the agent (when a std::shared_ptr owns it) for as long
  // as the stream lives.
  std::shared_ptr<GoogleADKAgent> keep_alive();
  ornil::rt::AsyncStream<ornil::rt::Value> stream_texts(std::shared_ptr<GoogleADKAgent> keep_alive,
                                                        std::string query, ornil::rt::Map kwargs);
  ornil::rt::AsyncStream<ornil::rt::Map> stream_status(std::shared_ptr<GoogleADKAgent> keep_alive,
                                                       std::string query, ornil::rt::Value configurable,
                                                       ornil::rt::Map kwargs);

  // The tools the last MCP registration added, replaced by the next one.
  std::vector<ornil::adk::ToolPtr> mcp_tools_;
};

}  // namespace ornil_agents::agent
