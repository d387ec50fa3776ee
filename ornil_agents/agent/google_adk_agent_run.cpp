// Running one query: the run environment, the run and its blocking twin, and what is read out of
// the kit's events.
#include <exception>

#include "ornil_agents/agent/detail/google_adk_agent_logger.hpp"
#include "ornil_agents/agent/detail/google_adk_agent_support.hpp"
#include "ornil_agents/agent/google_adk_agent.hpp"
#include "platform/connectors/tracing.hpp"
#include "runtime/async/run.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/text/uuid.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace adk = ornil::adk;

namespace {

using detail::text_option;

const char* const DEFAULT_USER = "default_user";
const char* const DEFAULT_APP = "ornil_agents_app";

// An empty text counts as not given, so a user_id of "" becomes "default_user".
std::string or_default(const std::optional<std::string>& given, std::string fallback) {
  return given && !given->empty() ? *given : fallback;
}

}  // namespace

// The common first step of _arun and both streams. It throws on failure and leaves it to each
// caller to turn the error into its own kind of answer. The parameters are taken by value because
// they must outlast the co_await.
rt::Awaitable<RunEnvironment> GoogleADKAgent::prepare_run_environment(
    std::string query, std::optional<std::string> session_id_override,
    std::optional<std::string> user_id_override, std::optional<std::string> app_name_override,
    std::string log_prefix) {
  if (!adk_native_agent) throw rt::ValueError("ADK Native agent not initialized.");
  // This has to come before the Runner is built: _register_mcp_tools goes through load_agent, and
  // the runner below should get the kit agent that knows the MCP tools.
  co_await _ensure_mcp_tools_initialized();
  // Without a session id each query gets a random one, so unrelated queries do not share a
  // conversation.
  const std::string session_id = or_default(session_id_override, rt::Uuid::random4().str());
  const std::string user_id = or_default(user_id_override, DEFAULT_USER);
  const std::string app_name = or_default(app_name_override, DEFAULT_APP);
  detail::google_adk_agent_logger().info(log_prefix + " query: '" + query + "' with session " + session_id +
                                         ", user " + user_id + ", app " + app_name);
  adk::Content user_message{"user", {adk::Part::from_text(query)}};
  // The session is created in the same service, and under the same app name, that the runner is
  // given below. The user and session ids go back in the environment, so that run_async is called
  // with the pair used here.
  session_service->create_session(app_name, user_id, session_id);
  co_return RunEnvironment{adk::Runner(adk_native_agent, app_name, session_service), session_id, user_id,
                           std::move(user_message)};
}

// Failures inside the try come back as a map with an "error" entry, not as an exception, so
// callers must look for that key.
rt::Awaitable<rt::Map> GoogleADKAgent::_arun(std::string query, rt::Map kwargs) {
  const std::optional<std::string> session_id = text_option(kwargs, "session_id");
  // Until the environment exists, the caller's id is all that is known. It is replaced once setup
  // is done, so a later failure names the session really used, even a generated one.
  std::string reported_session = or_default(session_id, "unknown_due_to_early_error");
  std::exception_ptr failure;
  try {
    RunEnvironment environment =
        co_await prepare_run_environment(query, session_id, text_option(kwargs, "user_id"),
                                         text_option(kwargs, "app_name"), "Processing (internal async run)");
    reported_session = environment.session_id;
    rt::List tool_calls;
    std::string final_text;
    {
      // Closed as soon as the final event is read: later events are never asked for.
      rt::AsyncStream<adk::Event> events = environment.runner.run_async(
          environment.user_id, environment.session_id, std::move(environment.user_message), run_config);
      while (std::optional<adk::Event> event = co_await events.next()) {
        // Calls are gathered from every event read, and before the final check, so those of the
        // final event count too. The text is taken from the final event alone.
        for (rt::Value& call : extract_tool_calls_from_event(*event)) tool_calls.push_back(std::move(call));
        if (event->is_final_response()) {
          final_text = extract_text_from_event(*event);
          break;
        }
      }
    }
    // The placeholder also covers a run whose events ended without a final one, as final_text then
    // stays empty.
    co_return rt::Map{{"output", final_text.empty() ? std::string("No response generated") : final_text},
                      {"tool_calls", rt::Value(std::move(tool_calls))},
                      {"session_id", environment.session_id}};
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  const std::string error = rt::error_text(failure);
  const std::string message = "Error in agent execution: " + error;
  detail::google_adk_agent_logger().log(rt::logging::ERROR,
                                        rt::Value(message + " (Session: " + reported_session + ")"), {},
                                        {.exc_info = failure});
  // For an error text "x" this gives output "Error in agent execution: x" and error "x". There is
  // no "tool_calls" entry, even if calls were read before the failure.
  co_return rt::Map{{"output", message}, {"error", error}, {"session_id", reported_session}};
}

rt::Awaitable<rt::Map> GoogleADKAgent::arun(std::string query, rt::Map kwargs) {
  tarvo_core::OperationSpan span("GoogleADKAgent.arun");
  co_return co_await _arun(std::move(query), std::move(kwargs));
}

rt::Map GoogleADKAgent::run(const std::string& query, const rt::Map& kwargs) {
  tarvo_core::OperationSpan span("GoogleADKAgent.run");
  try {
    return rt::run_blocking(_arun(query, kwargs));
  } catch (const rt::RuntimeError& e) {
    // The new error adds the agent's name and keeps the first one attached. Errors that are not a
    // RuntimeError pass through unchanged.
    throw rt::RuntimeError("Agent '" + name + "': Error in synchronous 'run'. Original: " + e.what(),
                           std::current_exception());
  }
}

// Each part is stripped, blank parts are dropped and the rest joined by one space: " Hi ", "  "
// and "there" give "Hi there". An event without content or text gives an empty text, which callers
// test for.
std::string GoogleADKAgent::extract_text_from_event(const adk::Event& event) {
  std::string text;
  if (!event.content) return text;
  for (const adk::Part& part : event.content->parts) {
    if (!part.text) continue;
    const std::string_view stripped = rt::unicode::strip(*part.text);
    if (stripped.empty()) continue;
    if (!text.empty()) text += ' ';
    text += stripped;
  }
  return text;
}

// A call without arguments still gets an "args" entry, holding null, so readers find both keys in
// each map.
rt::List GoogleADKAgent::extract_tool_calls_from_event(const adk::Event& event) {
  rt::List calls;
  for (const adk::FunctionCall& call : event.function_calls())
    calls.push_back(
        rt::make_map({{"name", call.name}, {"args", call.args ? rt::Value(*call.args) : rt::Value()}}));
  return calls;
}

rt::List GoogleADKAgent::extract_tool_responses_from_event(const adk::Event& event) {
  rt::List responses;
  for (const adk::FunctionResponse& response : event.function_responses())
    responses.push_back(rt::make_map({{"name", response.name}, {"response", rt::Value(response.response)}}));
  return responses;
}

}  // namespace ornil_agents::agent
