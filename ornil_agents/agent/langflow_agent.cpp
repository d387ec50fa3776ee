/*
 * Passes each query to a flow through the API client and returns the answer as one mapping or as a
 * stream of contents. Construction first settles one configuration record, and the client is built
 * from that record rather than from the raw arguments. A run then picks its session from the
 * options, calls the client and reduces the reply to the answer; the blocking form only drives the
 * asynchronous one. The coroutines store a caught error and deal with it after the handler, since
 * C++ allows neither co_await nor co_yield inside a catch block.
 */
#include "ornil_agents/agent/langflow_agent.hpp"

#include <utility>

#include "ornil_agents/agent/detail/langflow_agent_logger.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/async/loop.hpp"
#include "runtime/async/run.hpp"
#include "runtime/text/uuid.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
using clients::langflow::is_set;
using clients::langflow::LangflowApiClient;
using schema::LangflowAgentConfig;

namespace detail {

// The static is initialised on the first call, so the lookup by name happens once and does not
// depend on the order in which globals are set up.
rt::logging::Logger& langflow_agent_logger() {
  static rt::logging::Logger& instance =
      utils::LoggerManager().get_logger("ornil_agents.agent.langflow_agent");
  return instance;
}

}  // namespace detail

namespace {

// Absent becomes null, while an empty text stays an empty text, so validation can tell the two
// apart.
rt::Value text_or_null(const std::optional<std::string>& text) {
  return text ? rt::Value(*text) : rt::Value();
}

// One step along the answer path: the entry `key` of a mapping, or the first item of a list.
const rt::Value& step(const rt::Value& from, std::string_view key, std::string_view path) {
  // A value that is no mapping and a mapping without the key take the same error path; the type
  // name in the message tells them apart. The result refers into `from`, which must outlive it.
  const rt::Value* found = from.is_map() ? from.find(key) : nullptr;
  if (!found)
    throw rt::ValueError("The flow's reply has no answer at " + std::string(path) + ": no \"" +
                         std::string(key) + "\" in " + from.type_name());
  return *found;
}

// Checks for emptiness before front(), which is undefined on an empty list. For {"outputs": []}
// the error ends in "an empty list instead of a list".
const rt::Value& first(const rt::Value& from, std::string_view path) {
  if (!from.is_list() || from.as_list().empty())
    throw rt::ValueError("The flow's reply has no answer at " + std::string(path) + ": " +
                         (from.is_list() ? std::string("an empty list") : from.type_name()) +
                         " instead of a list");
  return from.as_list().front();
}

// The answer of a run reply: outputs[0].outputs[0].results.message.text, nothing else.
rt::Value answer_of(const rt::Value& reply) {
  // Every error names this whole path, and the quoted key shows which step failed. {"outputs":
  // [{"outputs": [{"results": {"message": {"text": "Hi"}}}]}]} gives "Hi", returned by value so
  // that it outlives the reply.
  constexpr std::string_view path = "outputs[0].outputs[0].results.message.text";
  const rt::Value& run = first(step(reply, "outputs", path), path);
  const rt::Value& output = first(step(run, "outputs", path), path);
  return step(step(step(output, "results", path), "message", path), "text", path);
}

}  // namespace

std::shared_ptr<LangflowAgentConfig> LangflowAgent::_create_or_update_config(
    const std::optional<std::string>& flow_id, const std::optional<std::string>& base_url,
    const std::optional<std::string>& api_key, const rt::Value& config) {
  if (config.is_map()) {
    rt::Map entries = config.as_map();  // the caller's mapping stays as it was
    // Written without the is_set test, unlike the two below: {"flow_id": "a", "base_url": "u"}
    // with no arguments becomes flow_id null and base_url "u" before validation.
    entries.set("flow_id", text_or_null(flow_id));
    if (is_set(base_url)) entries.set("base_url", *base_url);
    if (is_set(api_key)) entries.set("api_key", *api_key);
    return std::make_shared<LangflowAgentConfig>(LangflowAgentConfig::model_validate(entries));
  }
  // The caller's own object is changed through the shared pointer, so its other holders see the
  // new values. No validation runs on this branch.
  if (auto record = config.object_as<LangflowAgentConfig>()) {
    if (is_set(flow_id)) record->flow_id = *flow_id;
    if (is_set(base_url)) record->base_url = *base_url;
    if (is_set(api_key)) record->api_key = *api_key;
    return record;
  }
  // Nothing, or a value of another kind, which is ignored.
  return std::make_shared<LangflowAgentConfig>(
      LangflowAgentConfig::model_validate(rt::Map{{"flow_id", text_or_null(flow_id)},
                                                  {"base_url", text_or_null(base_url)},
                                                  {"api_key", text_or_null(api_key)}}));
}

// The target constructor takes the options by rvalue reference, so std::move here only casts.
// Nothing has been moved out while the configuration is still being read, whichever argument is
// evaluated first. The configuration function has to be static because no object exists yet.
LangflowAgent::LangflowAgent(LangflowAgentOptions options)
    : LangflowAgent(
          _create_or_update_config(options.flow_id, options.base_url, options.api_key, options.config),
          std::move(options)) {}

// The base is initialised before the members, so it must receive a copy of the `record` pointer;
// moving it there would leave langflow_config null and the body would dereference it.
LangflowAgent::LangflowAgent(std::shared_ptr<LangflowAgentConfig> record, LangflowAgentOptions&& options)
    : BaseAgent(BaseAgentOptions{.name = std::move(options.name),
                                 .instruction = "",
                                 .description = std::move(options.description),
                                 .model = {},
                                 .tools = {},
                                 .config = record,
                                 .tool_configs = std::move(options.tool_configs)}),
      langflow_config(std::move(record)),
      flow_id(std::move(options.flow_id)) {
  // The base keeps a copy of a record it is given; this agent's record is the one it was handed.
  config = langflow_config;
  // Reading the record lets a flow named only in a LangflowAgentConfig work when the flow_id
  // argument is absent.
  api_client = std::make_shared<LangflowApiClient>(langflow_config->flow_id, langflow_config->base_url,
                                                   langflow_config->api_key);
  // The lower bound of 1 rules out negative numbers, so the cast to an unsigned size cannot wrap.
  // Without the setting the client keeps its own limit.
  if (const auto bytes = _config_integer(langflow_config.get(), "max_stream_size", 1))
    api_client->set_max_stream_size(static_cast<std::size_t>(*bytes));
  detail::langflow_agent_logger().info("Initialized LangflowAgent '" + name + "' for flow " +
                                       flow_id.value_or("None"));
}

std::string LangflowAgent::prefix() const { return "Agent '" + name + "': "; }

// weak_from_this gives an empty pointer, where shared_from_this would throw, if no shared_ptr owns
// the agent, as for one on the stack. The stream then holds nothing and the caller must keep the
// agent alive.
std::shared_ptr<const LangflowAgent> LangflowAgent::keep_alive() const {
  return std::static_pointer_cast<const LangflowAgent>(weak_from_this().lock());
}

std::string LangflowAgent::_get_or_create_session(const rt::Map& kwargs) const {
  rt::Value thread_id;
  if (const rt::Value* configurable = kwargs.find("configurable")) {
    if (!configurable->is_map())
      throw rt::TypeError("configurable must be a mapping, got " + configurable->type_name());
    thread_id = configurable->get("thread_id");
  }
  // Other kinds are refused rather than converted: a thread id of 7 raises TypeError and does not
  // become the session "7". Null and "" both go on to the random id below.
  if (!thread_id.is_null() && !thread_id.is_text())
    throw rt::TypeError("thread_id must be a text, got " + thread_id.type_name());
  if (thread_id.is_text() && !thread_id.as_text().empty()) {
    detail::langflow_agent_logger().debug("Using thread_id as session_id: " + thread_id.as_text());
    return thread_id.as_text();
  }
  std::string session_id = rt::Uuid::random4().str();
  detail::langflow_agent_logger().debug("Generated new session_id: " + session_id);
  return session_id;
}

rt::Map LangflowAgent::run(const std::string& query, const rt::Map& kwargs) {
  // Blocking here would stall the very loop that has to finish the work. The check stands outside
  // the try, so its error is not wrapped a second time.
  if (rt::loop_running()) {
    detail::langflow_agent_logger().warning(
        prefix() + "Cannot use sync 'run' from within async context. Use 'arun' instead.");
    throw rt::RuntimeError(prefix() + "sync 'run' cannot be called from within an async context");
  }
  try {
    return rt::run_blocking(arun(query, kwargs));
  } catch (const rt::RuntimeError& e) {
    // arun already turns ordinary failures into RuntimeError, so they all pass through here. For
    // agent "support" and error "x" the text is "Agent 'support': Error in sync 'run'. Original:
    // Agent 'support': Execution failed: x".
    throw rt::RuntimeError(prefix() + "Error in sync 'run'. Original: " + e.what(), std::current_exception());
  }
}

// The query and options are taken by value so that the coroutine frame owns them across
// suspension. The agent is reached through `this` and must outlive the awaitable.
rt::Awaitable<rt::Map> LangflowAgent::arun(std::string query, rt::Map kwargs) {
  std::exception_ptr failure;
  try {
    // Looked up inside the try, so a malformed "configurable" is also reported as a failed
    // execution.
    const std::string session_id = _get_or_create_session(kwargs);
    detail::langflow_agent_logger().debug(prefix() + "Executing flow " + flow_id.value_or("None") +
                                          " with session " + session_id);
    rt::Awaitable<rt::Value> call = api_client->call_flow(std::move(query), session_id, std::nullopt, kwargs);
    // Kept in a named local because answer_of walks it by reference.
    const rt::Value reply = co_await std::move(call);
    co_return rt::Map{{"output", answer_of(reply)}};
  } catch (...) {
    failure = rt::current_ordinary_error();  // cancellation passes on from here, unlogged
  }
  // Reached only after a failure, since success has already returned. The stored error becomes the
  // cause of the new one.
  const std::string text = rt::error_text(failure);
  detail::langflow_agent_logger().error(prefix() + "Error during execution: " + text);
  throw rt::RuntimeError(prefix() + "Execution failed: " + text, failure);
}

rt::AsyncStream<rt::Value> LangflowAgent::arun_stream(std::string query, rt::Map kwargs) {
  // This function is no coroutine, so the hold on the agent is taken at the call itself and not
  // when the first item is requested.
  return stream_answer(keep_alive(), std::move(query), std::move(kwargs));
}

// The unnamed pointer is never read, but as a coroutine parameter it lives in the frame and keeps
// `this` valid until the stream is destroyed. Removing it would let the agent die while a stream
// is suspended.
rt::AsyncStream<rt::Value> LangflowAgent::stream_answer(std::shared_ptr<const LangflowAgent>,
                                                        std::string query, rt::Map kwargs) const {
  std::exception_ptr failure;
  try {
    const std::string session_id = _get_or_create_session(kwargs);
    detail::langflow_agent_logger().debug(prefix() + "Streaming flow " + flow_id.value_or("None") +
                                          " with session " + session_id);
    auto events = api_client->stream_flow(std::move(query), session_id, std::nullopt, kwargs);
    while (auto value = co_await events.next()) {
      const rt::Value event = api_client->parse_stream_event(*value);
      if (!event.is_map()) continue;
      // A missing content defaults to "", which counts as false, so it is skipped like an empty
      // one: contents "Hel", "" and "lo" yield two items.
      rt::Value content = event.get("content", "");
      if (!content.truthy()) continue;
      co_yield std::move(content);
    }
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  if (!failure) co_return;
  const std::string text = rt::error_text(failure);
  detail::langflow_agent_logger().error(prefix() + "Error during streaming: " + text);
  // Contents yielded before the failure are not taken back, so a consumer must watch for this
  // mapping even after good items.
  rt::Map error_item{{"error", "Streaming failed: " + text}};
  co_yield rt::Value(std::move(error_item));
}

rt::Awaitable<bool> LangflowAgent::health_check() {
  std::exception_ptr failure;
  try {
    // Awaited inside the try so that an error raised by the check is caught here. A false from the
    // client is passed on without the warning below.
    co_return co_await api_client->health_check();
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  detail::langflow_agent_logger().warning(prefix() + "Health check failed: " + rt::error_text(failure));
  co_return false;
}

// Refuses whatever the argument holds, even an empty list, so no caller can take the registration
// as done.
void LangflowAgent::register_a2a_agents(std::vector<ornil::a2a::AgentCard>) {
  detail::langflow_agent_logger().warning(prefix() +
                                          "A2A agent registration not supported for Langflow agents");
  throw rt::NotImplementedError("Langflow agents don't support A2A agent registration");
}

void LangflowAgent::add_mcp_server(const rt::Map&) {
  detail::langflow_agent_logger().warning(prefix() +
                                          "MCP server configuration not supported for Langflow agents");
  throw rt::NotImplementedError("Langflow agents don't support MCP servers");
}

}  // namespace ornil_agents::agent
