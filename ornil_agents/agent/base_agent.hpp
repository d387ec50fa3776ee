// The base of every concrete agent: what all agent kinds share.
//
//   auto agent = std::make_shared<MyAgent>(BaseAgentOptions{
//       .name = "helper",
//       .instruction = "Answer briefly.",
//       .model = "openai/gpt-4o-mini",            // or a ModelId, a model invoker, a chat model
//       .tools = ornil::rt::Value::list({tool}),
//       .config = ornil::rt::Map{{"lm_hyperparameters", ornil::rt::Map{{"temperature", 0.2}}}},
//   });
//
// Building an agent normalises its configuration (a record, a mapping or nothing) and turns a model
// name or ModelId into a model invoker of the model library, with credentials from the
// configuration or else from the environment (credentials/manager.hpp); a given invoker, chat model
// or other model object is kept as it is. It then picks the tool and agent name rules of the model's
// provider. A configuration of the wrong type raises TypeError, one the record rejects its
// ValidationError, and an invoker that cannot be built the RuntimeError "Failed to build LM Invoker
// from model '<model>': <error>" (the failure as its cause); nothing is set before they are
// raised. The caller's configuration record is never changed: the agent works on a copy.
//
// The configuration also sets the agent's bounds, each an integer entry (a field or an extra of the
// record) of its own name: "max_delegation_depth" and "max_delegations" (at least 0),
// "max_concurrent_a2a_calls" and "max_a2a_answer_size" (at least 1), the AgentInterface fields;
// "max_answer_size" bounds the model's answers (the model invoker's configuration). Absent or none:
// the default; anything else is a ValueError naming the entry, raised before anything is set.
//
// The four run operations of AgentInterface stay abstract; MCP servers are registered here and
// their tools set up on each kind's first run (base_agent_mcp.cpp), remote agents are discovered
// (base_agent_discovery.cpp) and an agent is published over A2A (base_agent_a2a.cpp). The model and
// configuration steps are in base_agent_model.cpp and base_agent_config.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ornil_agents/agent/interface.hpp"
#include "ornil_agents/utils/name_preprocessor/name_preprocessor.hpp"
#include "platform/a2a/server/in_memory_task_store_options.hpp"
#include "platform/a2a/server/request_handler_options.hpp"
#include "platform/core/retry.hpp"
#include "platform/inference/lm_invoker.hpp"
#include "platform/inference/schema.hpp"
#include "runtime/async/stream.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/http/routes.hpp"
#include "runtime/value/value.hpp"

// Declared only, as in interface.hpp: held by pointer or passed, never built here.
namespace ornil::a2a {
struct AgentCardRead;
class DefaultRequestHandler;
class TaskStore;
}  // namespace ornil::a2a
namespace ornil_agents::mcp::client {
class BaseMCPClient;
}  // namespace ornil_agents::mcp::client
namespace ornil_agents::schema {
struct A2AClientConfig;
enum class CredentialType;
}  // namespace ornil_agents::schema

namespace ornil_agents::agent {

// The model an agent is built with: a model name ("openai/gpt-4o-mini"), a ModelId, a model
// invoker, a chat model (ornil::lc::BaseChatModel), any other value, or nothing.
class ModelArgument {
 public:
  ModelArgument() = default;
  ModelArgument(std::nullptr_t) {}
  ModelArgument(const char* name) : value_(name) {}
  ModelArgument(std::string name) : value_(std::move(name)) {}
  ModelArgument(const ornil_inference::ModelId& model_id)
      : value_(std::make_shared<ornil_inference::ModelId>(model_id)) {}
  template <class T, std::enable_if_t<std::is_base_of_v<ornil::rt::Object, T>, int> = 0>
  ModelArgument(std::shared_ptr<T> object) : value_(std::move(object)) {}
  ModelArgument(ornil::rt::Value value) : value_(std::move(value)) {}

  const ornil::rt::Value& value() const noexcept { return value_; }

 private:
  ornil::rt::Value value_;
};

// An agent's configuration: a configuration record (schema::BaseAgentConfig or a record derived
// from it; the agent works on a copy), a mapping of AgentConfig's fields, nothing, or any other
// value, which construction refuses with TypeError.
class ConfigArgument {
 public:
  ConfigArgument() = default;
  ConfigArgument(std::nullptr_t) {}
  ConfigArgument(const schema::BaseAgentConfig& record);
  template <class T, std::enable_if_t<std::is_base_of_v<ornil::rt::Object, T>, int> = 0>
  ConfigArgument(std::shared_ptr<T> object) : value_(std::move(object)) {}
  ConfigArgument(ornil::rt::Map mapping) : value_(std::move(mapping)) {}
  ConfigArgument(ornil::rt::Value value) : value_(std::move(value)) {}

  const ornil::rt::Value& value() const noexcept { return value_; }

 private:
  ornil::rt::Value value_;
};

// The constructor's arguments. Subclasses compose their own options around these.
struct BaseAgentOptions {
  std::string name;
  std::string instruction;
  std::optional<std::string> description = std::nullopt;  // absent or empty: the instruction
  ModelArgument model = {};
  // A list of tool objects. A non-empty list becomes the agent's `tools` itself (shared with the
  // caller); anything else gives a new empty list.
  ornil::rt::Value tools = {};
  ConfigArgument config = {};
  // Default tool configurations by tool name; a non-empty mapping is kept itself, shared.
  ornil::rt::Value tool_configs = {};
};

// What publishing an agent over A2A may be given.
struct A2AOptions {
  std::shared_ptr<ornil::a2a::TaskStore> task_store = nullptr;  // null: a new in-memory store
  // The new in-memory store's bound (a given store ignores it): the most bytes its ended tasks take
  // in all (max_ended_task_bytes, 256 MiB), past which those that ended longest ago are let go;
  // in_memory_task_store_options.hpp.
  ornil::a2a::InMemoryTaskStoreOptions task_store_options = {};
  // Null: a new DefaultRequestHandler over the agent's executor and the task store, with
  // request_handler_options (a given handler ignores both).
  std::shared_ptr<ornil::a2a::DefaultRequestHandler> request_handler = nullptr;
  // The new handler's bounds: the runs it holds at once (max_concurrent_runs, 64), the messages that
  // wait for a place (max_queued_runs, 256) and how long (run_queue_timeout, 30 s), and how far a
  // stream's client may fall behind its task's run (max_stream_queued_bytes, 4 MiB, for
  // max_stream_lag, 5 s); request_handler_options.hpp.
  ornil::a2a::DefaultRequestHandlerOptions request_handler_options = {};
  ornil::rt::Routes routes = {};  // appended after the protocol's routes
};

// The configuration fields that never reach the model invoker's configuration.
inline constexpr std::array<std::string_view, 7> LM_EXCLUDE_FIELDS = {
    "lm_name",    "lm_hyperparameters", "lm_provider",    "lm_base_url",
    "lm_api_key", "lm_credentials",     "lm_retry_config"};

// Model-name prefixes of the endpoints whose base URL comes from the configuration, in the order
// they are tried (case-sensitive).
inline constexpr std::array<std::pair<std::string_view, ornil_inference::ModelProvider>, 2> CUSTOM_PROVIDERS =
    {{
        {"openai-compatible/", ornil_inference::ModelProvider::OPENAI_COMPATIBLE},
        {"azure-openai/", ornil_inference::ModelProvider::AZURE_OPENAI},
    }};

// The model invoker configuration's switch for usage reports; on unless the configuration says.
inline constexpr std::string_view OUTPUT_ANALYTICS_KEY = "output_analytics";

// Class-name keywords of chat models and the provider each stands for, tried in this order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> PROVIDER_MAPPINGS = {{
    {"openai", "openai"},
    {"google", "google"},
    {"vertex", "google"},
    {"anthropic", "anthropic"},
}};

class BaseAgent : public AgentInterface {
 public:
  explicit BaseAgent(BaseAgentOptions options);

  // A chat model or any other model object the agent was given (null with an invoker or without a
  // model); kinds that keep a model name here read it as text.
  ornil::rt::Value model;
  ornil::rt::ListPtr tools;        // never null
  ornil::rt::MapPtr tool_configs;  // never null
  // The MCP client an agent kind built from the MCP server table, or null.
  std::shared_ptr<mcp::client::BaseMCPClient> mcp_client;
  // The name rules of the model's provider, chosen once at construction.
  utils::name_preprocessor::NamePreprocessor name_preprocessor;

  // A new name preprocessor for model_provider().
  utils::name_preprocessor::NamePreprocessor get_name_preprocessor() const;
  // The provider of the agent's model, read anew on each call: the invoker's own, else detected
  // from the model, else "unknown".
  std::string model_provider() const;

  // ---- MCP servers (base_agent_mcp.cpp) ----

  // Checks every entry first (ValueError for an empty table, a configuration that is not a mapping,
  // is empty or has neither "url" nor "command"; KeyError for a name already registered), then
  // merges them in their order, rebuilds the client through the kind's hook (not connected yet) and
  // has the next run register the servers' tools. The table keeps the caller's configuration
  // mappings themselves.
  void add_mcp_server(const ornil::rt::Map& mcp_config) override;
  // Replaces the table with a shallow copy of a mapping, unchecked (ValueError for a non-mapping),
  // rebuilds the client through the hook, or for an empty table disposes of the client; the next
  // run registers the tools anew.
  void set_mcp_config(const ornil::rt::Value& mcp_config) override;
  // The lazy MCP set-up of a run (_ensure_mcp_tools_initialized), run now, on this loop: the same
  // lock, errors and retry, so a program can show the servers' tools (mcp_tools of the graph
  // agents) before its first question. A run afterwards on the same loop finds them registered.
  ornil::rt::Awaitable<void> initialize_mcp_tools();

  // ---- A2A (base_agent_discovery.cpp, base_agent_a2a.cpp) ----

  // The cards served at the configuration's discovery addresses, in their order, one address after
  // another with one HTTP client (utils::http_client_options of `httpx_client_options`). An address
  // that fails is logged and skipped. Blocking: on a loop of its own on this thread, or, inside a
  // running loop, on a worker thread with a loop of its own while this thread (and so its loop)
  // waits.
  static std::vector<ornil::a2a::AgentCard> discover_agents(
      const std::optional<schema::A2AClientConfig>& a2a_config);
  // discover_agents, giving what each address came to in their order: its card, or the card
  // address that failed and why (a2a::AgentCardRead), for a caller that tells why an address gave
  // no card; logged and blocking alike.
  static std::vector<ornil::a2a::AgentCardRead> read_agent_cards(
      const std::optional<schema::A2AClientConfig>& a2a_config);
  // The card as a model reads it: its description, then its skills with their tags and examples.
  // Remote cards are shown as they are: their texts reach the model unchecked.
  static std::string format_agent_description(const ornil::a2a::AgentCard& agent_card);

  // A message to a remote agent, through utils::A2AConnector (base_agent_send.cpp): the replies as
  // it gives them. Only a RuntimeError of the blocking send is wrapped: "Agent '<name>': Error in
  // sync 'send_to_agent'. Original error: <error>", chained to it.
  ornil::rt::Map send_to_agent(const ornil::a2a::AgentCard& agent_card, ornil::rt::Value message,
                               ornil::rt::Map kwargs = {});
  ornil::rt::Awaitable<ornil::rt::Map> asend_to_agent(ornil::a2a::AgentCard agent_card,
                                                      ornil::rt::Value message);
  ornil::rt::Awaitable<ornil::rt::Map> asend_to_agent(ornil::a2a::AgentCard agent_card,
                                                      ornil::rt::Value message, ornil::rt::Map kwargs);
  ornil::rt::AsyncStream<ornil::rt::Map> astream_to_agent(ornil::a2a::AgentCard agent_card,
                                                          ornil::rt::Value message);
  ornil::rt::AsyncStream<ornil::rt::Map> astream_to_agent(ornil::a2a::AgentCard agent_card,
                                                          ornil::rt::Value message, ornil::rt::Map kwargs);

  // The agent as an A2A server: the protocol's routes (the card, then JSON-RPC), then
  // `options.routes`, for the caller to install on an rt::HttpServer and serve. The executor is
  // the one AGENT_EXECUTOR_MAPPING (executor_mapping.hpp) names for class_name() exactly, so an
  // application's subclass cannot be published: KeyError naming the class, before anything is
  // built. RuntimeError for an agent not held by a std::shared_ptr. The server adds no
  // authentication: whoever reaches it runs the agent; on a server listening on loopback, every
  // route given (`options.routes` too) refuses a request from a web page of another origin (403).
  ornil::rt::Routes to_a2a(ornil::a2a::AgentCard agent_card, A2AOptions options = {});

 protected:
  OwnClassName own_class_name() const override { return {typeid(BaseAgent), "BaseAgent"}; }

  // ---- configuration and credentials (base_agent_config.cpp) ----

  // A copy of the given record (its tools set to `tools` when it has none), an AgentConfig from a
  // mapping ("lm_hyperparameters" taken as "default_hyperparameters" when that is absent), for no
  // configuration an AgentConfig holding non-empty `tools`, else null. TypeError "Config must be
  // BaseAgentConfig, dict, or None, got <class '...'>" for any other value.
  static std::shared_ptr<schema::BaseAgentConfig> _process_config(const ornil::rt::Value& config,
                                                                  const ornil::rt::ListPtr& tools);
  // The configured credentials: "lm_credentials" when set (whatever it holds), else a non-empty
  // legacy "lm_api_key" (with a deprecation warning on each call), else none.
  static std::pair<schema::CredentialType, ornil::rt::Value> _extract_credentials_from_config(
      const schema::BaseAgentConfig* config);
  static std::pair<schema::CredentialType, ornil::rt::Value> _auto_detect_credential_type(
      const ornil::rt::Value& credentials);
  // The configured credentials when not empty, else the provider's key from the environment.
  static ornil::rt::Value _get_credentials(const ornil::rt::Value& model,
                                           const schema::BaseAgentConfig* config);
  // The configuration's entry `key` as an integer of at least `minimum`; nullopt when it is absent
  // or none. ValueError "'<key>' must be an integer of at least <minimum>, got <value>" for any
  // other value, a bool included.
  static std::optional<std::int64_t> _config_integer(const schema::BaseAgentConfig* config,
                                                     std::string_view key, std::int64_t minimum);
  // The configuration's lm_retry_config, else (with use_default) the model library's shared default
  // (5 retries, 240.0 s), else null.
  static std::shared_ptr<ornil_core::RetryConfig> _extract_retry_config(const schema::BaseAgentConfig* config,
                                                                        bool use_default = true);
  // The model invoker configuration: the record's set entries but the LM_EXCLUDE_FIELDS, with
  // "default_hyperparameters", "retry_config" and "tools" as the agent's.
  static ornil::rt::Map _update_config_with_tools(const ornil::rt::ListPtr& tools,
                                                  const schema::BaseAgentConfig* config);

  // ---- model invoker and provider (base_agent_model.cpp) ----

  static ornil::rt::Map _finalize_lm_invoker_config(const ornil::rt::ListPtr& tools,
                                                    const schema::BaseAgentConfig* config);
  struct LMInvokerParams {
    ornil::rt::Value model_id;  // the name as text, or a ModelId object
    ornil::rt::Value credentials;
    ornil::rt::Map config;
  };
  static LMInvokerParams _setup_lm_invoker_param(const ornil::rt::Value& model,
                                                 const ornil::rt::ListPtr& tools,
                                                 const schema::BaseAgentConfig* config);
  // (invoker, null) for an invoker or a name or ModelId (built), (null, model) for anything else,
  // (null, null) without a model.
  static std::pair<ornil_inference::LMInvokerPtr, ornil::rt::Value> _process_model_parameter(
      const std::string& agent_name, const ornil::rt::Value& model, const ornil::rt::ListPtr& tools,
      const schema::BaseAgentConfig* config);
  static std::string _detect_provider_from_model(const ornil::rt::Value& model);
  static std::string _detect_provider_from_string(std::string_view model_str);
  static std::string _detect_provider_from_class(std::string_view class_name);

  // ---- MCP hooks and set-up (base_agent_mcp.cpp) ----

  // Builds the client from the MCP server table and installs it with _set_mcp_client_safely (null
  // for an empty table). Called again for each registration, and when a run finds the client bound
  // to another loop: it must bear repeated calls. Here: nothing, so the kind has no MCP support.
  virtual void _initialize_mcp_client() {}
  // Connects the client and adds its tools to the agent; called once per client and loop. Here:
  // nothing.
  virtual ornil::rt::Awaitable<void> _register_mcp_tools();

  // Installs a client and disposes of the one it replaces: on a running loop in a task of its own,
  // which owns the old client; without one, to its end on a loop of its own (its failures
  // ignored).
  void _set_mcp_client_safely(std::shared_ptr<mcp::client::BaseMCPClient> new_client);
  // Each kind awaits this at the start of a run: the tools of the current client are registered
  // once, under the agent's lock, on the run's loop. A run on another loop than the one the client
  // was connected on rebuilds the client and registers again. RuntimeError "Agent '<name>': MCP tool
  // initialization failed: <error>" when registering fails (the next run tries again).
  ornil::rt::Awaitable<void> _ensure_mcp_tools_initialized();
  ornil::rt::Awaitable<void> _handle_mcp_client_initialization();
  // Registration for the table of `generation`: done only if no registration came meanwhile.
  ornil::rt::Awaitable<void> _perform_mcp_tool_registration(std::uint64_t generation);

  // Whether the tools of the current table are registered for this loop's client (or nothing needs
  // registering).
  bool mcp_tools_ready() const noexcept;

  bool _mcp_tools_initialized = false;
  ornil::rt::Mutex _mcp_init_lock;
  // Bumped by every change of the table, so a set-up that began before one does not mark it done.
  std::uint64_t _mcp_generation = 0;
  // The loop the current client was connected on; 0 while it was not.
  std::uint64_t _mcp_client_loop = 0;

 private:
  struct Prepared;
  explicit BaseAgent(Prepared prepared);
};

}  // namespace ornil_agents::agent
