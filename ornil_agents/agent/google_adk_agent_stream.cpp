// The plain text stream, clean-up and a kit invocation context for one query.
#include "ornil_agents/agent/detail/google_adk_agent_logger.hpp"
#include "ornil_agents/agent/detail/google_adk_agent_support.hpp"
#include "ornil_agents/agent/google_adk_agent.hpp"
#include "ornil_agents/mcp/client/base_mcp_client.hpp"
#include "platform/connectors/tracing.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/time/clock.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace adk = ornil::adk;

namespace {

using detail::text_option;

using detail::is_value_error;

}  // namespace

// The shared pointer from keep_alive goes along as a coroutine argument, because the stream may
// still be read after the caller has dropped the agent.
rt::AsyncStream<rt::Value> GoogleADKAgent::arun_stream(std::string query, rt::Map kwargs) {
  return stream_texts(keep_alive(), std::move(query), std::move(kwargs));
}

rt::AsyncStream<rt::Value> GoogleADKAgent::stream_texts(std::shared_ptr<GoogleADKAgent>, std::string query,
                                                        rt::Map kwargs) {
  tarvo_core::OperationSpan span("GoogleADKAgent.arun_stream");
  std::optional<RunEnvironment> environment;
  std::exception_ptr setup_failure;
  try {
    // The options are read inside the guard, unlike those of stream_status, so an error raised
    // while reading one comes out as the stream's text and not as an exception.
    environment.emplace(co_await prepare_run_environment(query, text_option(kwargs, "session_id"),
                                                         text_option(kwargs, "user_id"),
                                                         text_option(kwargs, "app_name"), "Streaming"));
  } catch (...) {
    setup_failure = rt::current_ordinary_error();
  }
  if (setup_failure) {
    const std::string message = (is_value_error(setup_failure) ? "Error in streaming setup: "
                                                               : "Unexpected error in arun_stream setup: ") +
                                rt::error_text(setup_failure);
    detail::google_adk_agent_logger().error(message);
    // The error is the stream's only item, and a plain text like an answer; its prefix is what
    // marks it.
    co_yield rt::Value(message);
    co_return;
  }

  std::exception_ptr run_failure;
  // Texts yielded before a failure stay with the reader, and the error message follows them as the
  // last item. It is yielded after the handler, where co_yield is allowed again.
  try {
    rt::AsyncStream<std::string> texts = process_adk_events(environment->runner.run_async(
        environment->user_id, environment->session_id, std::move(environment->user_message), run_config));
    while (std::optional<std::string> text = co_await texts.next()) co_yield rt::Value(std::move(*text));
  } catch (...) {
    run_failure = rt::current_ordinary_error();
  }
  if (!run_failure) co_return;
  const std::string message = "Error in streaming: " + rt::error_text(run_failure);
  // The session id can be read here because only the message was moved out of the environment.
  detail::google_adk_agent_logger().error(message + " (Session: " + environment->session_id + ")");
  co_yield rt::Value(message);
}

// Yields one item per text part and does not join them: an event with parts "a" and "b" gives two
// items. It does not stop at a final response, as status_items does, but reads until the events
// run out.
rt::AsyncStream<std::string> GoogleADKAgent::process_adk_events(rt::AsyncStream<adk::Event> events) {
  while (std::optional<adk::Event> event = co_await events.next()) {
    if (!event->content) continue;
    for (const adk::Part& part : event->content->parts) {
      // A part holding a function call is passed over even if it has text as well, so tool calls
      // leave no trace in this stream.
      if (part.function_call || !part.text) continue;
      const std::string_view stripped = rt::unicode::strip(*part.text);
      // The view points into the event's own text, so a string is made of it before it leaves the
      // coroutine.
      if (!stripped.empty()) co_yield std::string(stripped);
    }
  }
}

// A failing client is only logged as a warning, so that shutting down an agent is not stopped by
// it. The client pointer stays set afterwards. Without a client only the last log line is written.
rt::Awaitable<void> GoogleADKAgent::cleanup() {
  std::exception_ptr failure;
  try {
    if (mcp_client) {
      co_await mcp_client->cleanup();
      detail::google_adk_agent_logger().debug("GoogleADKAgent '" + name + "': MCP client cleanup completed");
    }
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  if (failure)
    detail::google_adk_agent_logger().warning("GoogleADKAgent '" + name +
                                              "': MCP cleanup failed: " + rt::error_text(failure));
  detail::google_adk_agent_logger().debug("GoogleADKAgent '" + name + "': Cleanup completed");
}

// Builds a context whose session already holds the query as a user event. The steps depend on each
// other: the session must exist before the event is appended, and it is moved into the context
// last. App and user are fixed here, not taken from options.
rt::Awaitable<adk::InvocationContext> GoogleADKAgent::create_invocation_context(std::string query,
                                                                                std::string session_id) {
  adk::Content user_content{"user", {adk::Part::from_text(query)}};
  const rt::Map state = adk::State{rt::Map{}, rt::Map{}}.to_dict();
  adk::SessionPtr session =
      session_service->create_session("ornil_agents_app", "default_user", session_id, state);
  // The event gets a copy of the content, because the context below needs the same message again.
  adk::Event event = adk::Event::make("", "USER", user_content);
  // The time has to be set before the append, which moves the event away.
  event.timestamp = rt::clock::time();
  session_service->append_event(session, std::move(event));
  detail::google_adk_agent_logger().debug("Created session " + session_id + " for query: '" + query + "'");
  co_return adk::InvocationContext{
      adk::new_invocation_context_id(), adk_native_agent, std::move(session), session_service,
      std::move(user_content),          run_config};
}

}  // namespace ornil_agents::agent
