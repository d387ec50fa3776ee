// An agent that hands each query to one flow on a Langflow server and gives back what the flow
// answers. It has no model, tools, MCP servers or sub-agents of its own: the flow does the work.
//
//   auto agent = std::make_shared<LangflowAgent>(LangflowAgentOptions{
//       .name = "support", .flow_id = "my-flow", .base_url = "http://127.0.0.1:7860"});
//   rt::Map result = co_await agent->arun("Hello", {});             // {"output": the flow's answer}
//   rt::Map options{{"configurable", rt::Map{{"thread_id", "t-1"}}}};
//   auto events = agent->arun_a2a_stream("Hello", options);         // A2A event records
//
// Sessions: a run whose "configurable" holds a non-empty "thread_id" runs in the Langflow session of
// that name, so runs of one thread continue one conversation on the server; any other run gets a
// new random session. The session is the caller's thread id unchecked: whoever names a thread
// continues its conversation (the A2A server publishing this agent names it by the task id).
//
// Run options: the agent reads only "configurable"; all options are also handed to the client,
// which takes a "flow_id" among them as the flow of that one run and refuses "input_value" and
// "session_id" (TypeError) since the run sets those itself.
//
// Failures, by entry point: arun raises RuntimeError "Agent '<name>': Execution failed: <error>"
// (the error as its cause), run that once more wrapped ("Agent '<name>': Error in sync 'run'.
// Original: ..."); arun_stream ends with one {"error": "Streaming failed: <error>"} item;
// arun_a2a_stream ends with one ERROR record; health_check gives false. Cancellation passes
// everywhere unchanged. A stream holds the agent alive (when it is owned by a std::shared_ptr) until
// it ends.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ornil_agents/agent/a2a_streaming_agent.hpp"
#include "ornil_agents/agent/base_agent.hpp"
#include "ornil_agents/clients/langflow/client.hpp"
#include "ornil_agents/schema/a2a.hpp"
#include "ornil_agents/schema/agent.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/async/stream.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::agent {

struct LangflowAgentOptions {
  std::string name;
  // Required, unless `config` is a LangflowAgentConfig naming a flow.
  std::optional<std::string> flow_id = std::nullopt;
  std::optional<std::string> description = std::nullopt;  // absent or empty: none
  std::optional<std::string> base_url = std::nullopt;     // absent or empty: the client's default
  std::optional<std::string> api_key = std::nullopt;      // absent or empty: LANGFLOW_API_KEY
  // Nothing; a mapping (copied, the arguments laid over it); a shared LangflowAgentConfig (the
  // arguments that are set are written into it, and it becomes the agent's own record); anything
  // else is ignored. Its "max_stream_size" (bytes, at least 1) is the client's max_stream_size,
  // beside the bounds every agent reads from its configuration (base_agent.hpp).
  ornil::rt::Value config = {};
  // Default tool configurations by tool name, kept as the base agent keeps them.
  ornil::rt::Value tool_configs = {};
};

class LangflowAgent : public BaseAgent, public A2AStreamingAgent {
 public:
  // ValidationError for a record without a flow id; the client's ValueError without an API key;
  // ValueError naming a bound of the configuration that is no integer in its range.
  explicit LangflowAgent(LangflowAgentOptions options);

  // The configuration record; the same object as `config`.
  std::shared_ptr<schema::LangflowAgentConfig> langflow_config;
  // The flow id argument as it was given (the record's may differ); for log lines.
  std::optional<std::string> flow_id;
  std::shared_ptr<clients::langflow::LangflowApiClient> api_client;

  // The record for these arguments and `config`, as LangflowAgentOptions::config says; a value is
  // "set" when neither absent nor empty. A mapping's "flow_id" is always replaced by the argument.
  static std::shared_ptr<schema::LangflowAgentConfig> _create_or_update_config(
      const std::optional<std::string>& flow_id, const std::optional<std::string>& base_url,
      const std::optional<std::string>& api_key, const ornil::rt::Value& config);
  // The run's session: the "thread_id" of its "configurable" when non-empty, else a new random
  // UUID. TypeError for a "configurable" that is not a mapping or a thread id that is not text.
  std::string _get_or_create_session(const ornil::rt::Map& kwargs) const;

  // {"output": the answer}: the value at outputs[0].outputs[0].results.message.text of the reply
  // (text as a rule), unchanged; a reply without it fails. Blocking: RuntimeError inside a running
  // loop.
  ornil::rt::Map run(const std::string& query, const ornil::rt::Map& kwargs = {}) override;
  ornil::rt::Awaitable<ornil::rt::Map> arun(std::string query, ornil::rt::Map kwargs = {}) override;
  // The "content" of each streamed event that has one: message texts, "Stream completed" for an
  // end event, any other event as its text form; on failure, last, the error mapping.
  ornil::rt::AsyncStream<ornil::rt::Value> arun_stream(std::string query,
                                                       ornil::rt::Map kwargs = {}) override;

  // ---- the A2A event stream (langflow_agent_a2a.cpp) ----

  // The records the A2A server's executor turns into task updates: the initial status (before any
  // request is made), a progress status for each event that is neither a message nor the end, and
  // one closing record: the final response with the last non-empty message text, at the end event
  // or when the reply ends, or an ERROR record, for any failure and for an "error" event of the
  // flow. Nothing is read past the closing record. A delegation to this agent reads this stream.
  ornil::rt::AsyncStream<schema::A2AEvent> arun_a2a_stream(std::string query,
                                                           ornil::rt::Map kwargs = {}) override;

  // One record with the nine keys in their order. Without `metadata` a new mapping of
  // "agent_name", "step_id" ("langflow_" and 8 random hexadecimal digits) and "previous_step_ids"
  // (empty); a given one is used itself, not copied. A non-empty session id is written into it
  // under "session_id".
  schema::A2AEvent _create_a2a_event(schema::A2AStreamEventType event_type, std::string content,
                                     bool is_final = false, ornil::rt::MapPtr metadata = nullptr,
                                     const std::optional<std::string>& session_id = std::nullopt) const;
  // "Performing agent tasks", step "status_update_001", with "session_id" even when empty.
  schema::A2AEvent _create_initial_status_event(const std::string& session_id) const;
  schema::A2AEvent _create_final_response_event(std::string content, const std::string& session_id) const;
  // "A2A streaming failed: <error_message>", final.
  schema::A2AEvent _create_error_event(const std::string& error_message,
                                       const std::optional<std::string>& session_id) const;
  // The session of these options, or none (with an error line) when they name none that works.
  std::optional<std::string> _get_error_session_id(const ornil::rt::Map& kwargs) const;

  // ---- refused: the flow on the server has what tools it has ----

  // A warning, then NotImplementedError "Langflow agents don't support A2A agent registration".
  void register_a2a_agents(std::vector<ornil::a2a::AgentCard> agents) override;
  // A warning, then NotImplementedError "Langflow agents don't support MCP servers".
  void add_mcp_server(const ornil::rt::Map& mcp_config) override;

  // Whether the server answers its health check; false for every failure.
  ornil::rt::Awaitable<bool> health_check();

 protected:
  OwnClassName own_class_name() const override { return {typeid(LangflowAgent), "LangflowAgent"}; }

 private:
  LangflowAgent(std::shared_ptr<schema::LangflowAgentConfig> record, LangflowAgentOptions&& options);

  // The streams' bodies; `keep_alive` holds the agent for as long as the stream lives.
  ornil::rt::AsyncStream<ornil::rt::Value> stream_answer(std::shared_ptr<const LangflowAgent> keep_alive,
                                                         std::string query, ornil::rt::Map kwargs) const;
  ornil::rt::AsyncStream<schema::A2AEvent> stream_a2a(std::shared_ptr<const LangflowAgent> keep_alive,
                                                      std::string query, ornil::rt::Map kwargs) const;
  std::shared_ptr<const LangflowAgent> keep_alive() const;
  // "Agent '<name>': "
  std::string prefix() const;
};

}  // namespace ornil_agents::agent
