// The A2A status stream: one query on the kit's runner as status items {"status", "content"} for
// the A2A executor.
#include "ornil_agents/agent/detail/google_adk_agent_logger.hpp"
#include "ornil_agents/agent/detail/google_adk_agent_support.hpp"
#include "ornil_agents/agent/google_adk_agent.hpp"
#include "platform/connectors/tracing.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace adk = ornil::adk;

namespace {

// Content is a Value and not a text because "auth_required" items carry a map, while the other
// statuses carry a sentence.
rt::Map item(std::string status, rt::Value content) {
  return rt::Map{{"status", std::move(status)}, {"content", std::move(content)}};
}

// The session a status stream runs in: configurable's "thread_id" when configurable is set.
std::optional<std::string> thread_session(const rt::Value& configurable) {
  // An empty map counts as not given, just like null. Only a truthy value that is no map gets as
  // far as the TypeError.
  if (!configurable.truthy()) return std::nullopt;
  if (!configurable.is_map())
    throw rt::TypeError("configurable must be a mapping, got " + configurable.type_name());
  const rt::Value thread_id = configurable.get("thread_id");
  if (thread_id.is_null()) return std::nullopt;
  // An id of another type is used by its text form, so the number 42 names the session "42".
  return thread_id.is_text() ? thread_id.as_text() : thread_id.str();
}

}  // namespace

// Not a coroutine itself: it only hands its arguments on, together with a shared pointer to the
// agent. That pointer sits in stream_status's frame, so the agent outlives a stream whose reader
// has let go of it.
rt::AsyncStream<rt::Map> GoogleADKAgent::arun_a2a_stream(std::string query, rt::Value configurable,
                                                         rt::Map kwargs) {
  return stream_status(keep_alive(), std::move(query), std::move(configurable), std::move(kwargs));
}

rt::AsyncStream<rt::Map> GoogleADKAgent::stream_status(std::shared_ptr<GoogleADKAgent>, std::string query,
                                                       rt::Value configurable, rt::Map kwargs) {
  tarvo_core::OperationSpan span("GoogleADKAgent.arun_a2a_stream");
  // Read outside both guards: a bad argument reaches the caller as the error it is.
  const std::optional<std::string> session = thread_session(configurable);
  const std::optional<std::string> user_id = detail::text_option(kwargs, "user_id");
  const std::optional<std::string> app_name = detail::text_option(kwargs, "app_name");

  // C++ allows neither co_await nor co_yield in a catch handler. The handler therefore only stores
  // the error, and the item is yielded after it. The environment is optional because it is filled
  // inside the try but used beyond it.
  std::optional<RunEnvironment> environment;
  std::exception_ptr setup_failure;
  try {
    environment.emplace(
        co_await prepare_run_environment(query, session, user_id, app_name, "Processing A2A"));
  } catch (...) {
    setup_failure = rt::current_ordinary_error();
  }
  if (setup_failure) {
    // A ValueError, such as prepare_run_environment's for an agent without its kit agent, gets the
    // first prefix, other errors the second. The item and the log line carry the same text.
    const std::string message =
        (detail::is_value_error(setup_failure) ? "A2A stream setup error: "
                                               : "Unexpected error in A2A stream setup: ") +
        rt::error_text(setup_failure);
    detail::google_adk_agent_logger().error(message);
    co_yield item("failed", message);
    co_return;
  }

  // The environment stays in this frame until the last item is read, so the runner lives as long
  // as the events drawn from it. Its message is moved out, which makes the environment good for
  // one run only.
  rt::AsyncStream<rt::Map> items =
      status_items(environment->runner.run_async(environment->user_id, environment->session_id,
                                                 std::move(environment->user_message), run_config),
                   environment->session_id);
  while (std::optional<rt::Map> next = co_await items.next()) co_yield std::move(*next);
}

// Reads events until a final one, the end, an error or a cancellation. The try block only records
// which of these it was; the code after it yields the matching closing item, so a reader can wait
// for a closing status whichever way the run went.
rt::AsyncStream<rt::Map> GoogleADKAgent::status_items(rt::AsyncStream<adk::Event> events,
                                                      std::string session_id) const {
  std::vector<std::string> pending_text;
  bool ended_with_final = false;
  bool cancelled = false;
  std::exception_ptr failure;
  try {
    while (std::optional<adk::Event> event = co_await events.next()) {
      auto [yield_data, is_final] = process_adk_event(*event, pending_text);
      // An event with nothing to report, such as one without text, gives no item, but reading goes
      // on.
      if (yield_data) co_yield std::move(*yield_data);
      if (is_final) {
        ended_with_final = true;
        break;
      }
    }
  } catch (...) {
    // Cancellation is told apart from failure because it has to be thrown on after its item, where
    // a failure ends the stream normally.
    if (rt::is_cancellation(std::current_exception()))
      cancelled = true;
    else
      failure = rt::current_ordinary_error();
  }
  if (cancelled) {
    detail::google_adk_agent_logger().warning("A2A stream canceled for session " + session_id + ".");
    // The item has to come before the throw, which ends the stream. A reader that asks for one
    // more item then gets the CancelledError, so the cancellation is not swallowed.
    co_yield item("canceled", "The operation was canceled.");
    throw rt::CancelledError();
  }
  if (failure) {
    // The session id is added to the log line only; the client's item goes without it.
    const std::string message = "Error in A2A streaming: " + rt::error_text(failure);
    detail::google_adk_agent_logger().error(message + " (Session: " + session_id + ")");
    co_yield item("failed", message);
    co_return;
  }
  // Every stream ends on a closing item, also when the events ran out after progress items, so the
  // task it drives is completed.
  if (!ended_with_final)
    co_yield item("completed", "No specific response was generated, but the task completed.");
}

// The order of the checks decides the status. A credential request is itself a function call, so
// it must be tested first: as a plain tool call it would be reported as "working" and reading
// would go on. Tool calls come before the final check, so an event holding calls never closes the
// stream here. The bool tells status_items whether to stop.
std::pair<std::optional<rt::Map>, bool> GoogleADKAgent::process_adk_event(
    const adk::Event& event, std::vector<std::string>& pending_text) const {
  if (check_event_requires_auth(event)) return {handle_auth_event(event), true};
  if (rt::List tool_calls = extract_tool_calls_from_event(event); !tool_calls.empty())
    return {handle_tool_calls_event(event, std::move(tool_calls)), false};
  if (event.is_final_response()) return {handle_final_response_event(event), true};
  return {handle_text_content_event(event, pending_text), false};
}

// The "auth_url" entry is filled even when the event holds no usable address, since the lookup
// then falls back to DEFAULT_AUTH_URL.
rt::Map GoogleADKAgent::handle_auth_event(const adk::Event& event) const {
  return item("auth_required", rt::make_map({{"message", "Authentication required to proceed."},
                                             {"auth_url", extract_auth_url_from_event(event)}}));
}

// Without a list the calls are read from the event; an empty list counts as given and is not
// looked up again. Calls named "search" and "lookup" give "Processing with tools: search, lookup".
rt::Map GoogleADKAgent::handle_tool_calls_event(const adk::Event& event,
                                                const std::optional<rt::List>& tool_calls) const {
  const rt::List calls = tool_calls ? *tool_calls : extract_tool_calls_from_event(event);
  std::string names;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (i > 0) names += ", ";
    const rt::Value call_name = calls[i].get("name", "");
    names += call_name.is_text() ? call_name.as_text() : call_name.str();
  }
  return item("working", "Processing with tools: " + names);
}

rt::Map GoogleADKAgent::handle_final_response_event(const adk::Event& event) const {
  const std::string text = extract_text_from_event(event);
  // The content is the final event's own text. Texts sent earlier as "working" items are not
  // repeated in it.
  return item("completed", text.empty() ? std::string("Task completed successfully.") : text);
}

// Text already pending goes ahead of the event's own, parted by a blank: "a" pending and "b" new
// give "a b", and the list is emptied. An event without text returns early and leaves the list
// untouched.
std::optional<rt::Map> GoogleADKAgent::handle_text_content_event(
    const adk::Event& event, std::vector<std::string>& pending_text) const {
  const std::string text = extract_text_from_event(event);
  if (text.empty()) return std::nullopt;
  pending_text.push_back(text);
  std::string joined;
  for (std::size_t i = 0; i < pending_text.size(); ++i) joined += (i > 0 ? " " : "") + pending_text[i];
  pending_text.clear();
  return item("working", joined);
}

}  // namespace ornil_agents::agent
