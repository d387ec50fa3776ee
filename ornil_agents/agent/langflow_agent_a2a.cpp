// The Langflow agent's A2A event stream and the records it is made of.
#include <utility>

#include "ornil_agents/agent/detail/langflow_agent_logger.hpp"
#include "ornil_agents/agent/langflow_agent.hpp"
#include "ornil_agents/clients/langflow/types.hpp"
#include "runtime/text/uuid.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
using clients::langflow::LangflowEventType;
using schema::A2AEvent;
using schema::A2AStreamEventType;

namespace {

// The record's content is a std::string, so a value of another kind is put into its text form
// instead of being refused.
std::string as_content(const rt::Value& content) {
  return content.is_text() ? content.as_text() : content.str();
}

// What a failed flow says about its failure: the "error" of its data, else the "text", else the
// whole event in text form.
std::string flow_error_message(const rt::Value& event) {
  const rt::Value data = event.get("raw").get("data");
  // The order sets the priority, and empty or non-text entries are passed over: {"error": "",
  // "text": "No model"} gives "No model".
  for (const char* key : {"error", "text"}) {
    const rt::Value message = data.get(key);
    if (message.is_text() && !message.as_text().empty()) return message.as_text();
  }
  return as_content(event.get("content"));
}

}  // namespace

A2AEvent LangflowAgent::_create_a2a_event(A2AStreamEventType event_type, std::string content, bool is_final,
                                          rt::MapPtr metadata,
                                          const std::optional<std::string>& session_id) const {
  if (!metadata) {
    metadata =
        std::make_shared<rt::Map>(rt::Map{{"agent_name", name},
                                          {"step_id", "langflow_" + rt::Uuid::random4().hex().substr(0, 8)},
                                          {"previous_step_ids", rt::make_list()}});
  }
  // This must come before the map is moved into the record below, which leaves `metadata` null.
  // With a map given by the caller, the entry shows up in the caller's map too.
  if (session_id && !session_id->empty()) metadata->set("session_id", *session_id);
  // Fields that do not apply are present as null rather than left out, so every record has the
  // same keys.
  return A2AEvent{{"event_type", rt::to_value(event_type)},
                  {"content", std::move(content)},
                  {"metadata", rt::Value(std::move(metadata))},
                  {"tool_info", nullptr},
                  {"is_final", is_final},
                  {"artifacts", nullptr},
                  {"references", nullptr},
                  {"step_usage", nullptr},
                  {"total_usage", nullptr}};
}

// Builds its own metadata to get a fixed step id, and puts the session in directly because
// _create_a2a_event would drop an empty one.
A2AEvent LangflowAgent::_create_initial_status_event(const std::string& session_id) const {
  auto metadata = std::make_shared<rt::Map>(rt::Map{{"agent_name", name},
                                                    {"step_id", "status_update_001"},
                                                    {"previous_step_ids", rt::make_list()},
                                                    {"session_id", session_id}});
  return _create_a2a_event(A2AStreamEventType::STATUS_UPDATE, "Performing agent tasks", false,
                           std::move(metadata));
}

// The content may be empty, which happens when the flow ended without a non-empty message.
A2AEvent LangflowAgent::_create_final_response_event(std::string content,
                                                     const std::string& session_id) const {
  return _create_a2a_event(A2AStreamEventType::FINAL_RESPONSE, std::move(content), true, nullptr, session_id);
}

A2AEvent LangflowAgent::_create_error_event(const std::string& error_message,
                                            const std::optional<std::string>& session_id) const {
  return _create_a2a_event(A2AStreamEventType::ERROR, "A2A streaming failed: " + error_message, true, nullptr,
                           session_id);
}

// Runs while another failure is being reported, so an ordinary error is logged and turned into "no
// session"; letting it escape would cost the consumer the closing ERROR record.
std::optional<std::string> LangflowAgent::_get_error_session_id(const rt::Map& kwargs) const {
  try {
    return _get_or_create_session(kwargs);
  } catch (...) {
    detail::langflow_agent_logger().error(
        prefix() + "Error getting session_id: " + rt::error_text(rt::current_ordinary_error()));
    return std::nullopt;
  }
}

rt::AsyncStream<A2AEvent> LangflowAgent::arun_a2a_stream(std::string query, rt::Map kwargs) {
  return stream_a2a(keep_alive(), std::move(query), std::move(kwargs));
}

rt::AsyncStream<A2AEvent> LangflowAgent::stream_a2a(std::shared_ptr<const LangflowAgent>, std::string query,
                                                    rt::Map kwargs) const {
  // Both are declared outside the try because the code after the handler needs them: an unset
  // session there means the lookup itself failed.
  std::optional<std::string> session_id;
  std::string failure_text;
  try {
    // Comes before the first record, so with unusable options the ERROR record is the only item of
    // the stream.
    session_id = _get_or_create_session(kwargs);
    detail::langflow_agent_logger().debug(prefix() + "A2A streaming flow " + flow_id.value_or("None") +
                                          " with session " + *session_id);
    co_yield _create_initial_status_event(*session_id);

    std::string final_content;
    std::optional<std::string> flow_error;
    {
      // Closed before the closing record goes out: nothing of the reply is read past it.
      auto events = api_client->stream_flow(std::move(query), *session_id, std::nullopt, kwargs);
      while (auto value = co_await events.next()) {
        const rt::Value event = api_client->parse_stream_event(*value);
        if (!event.is_map() || event.as_map().empty()) continue;
        // Two keys of the event are used: "type", cast to the enum, picks out messages and the
        // end, while "event_type", compared as text further down, picks out a failed flow.
        const auto type = rt::enum_cast<LangflowEventType>(event.get("type"));
        const rt::Value content = event.get("content", "");
        if (type == LangflowEventType::ADD_MESSAGE) {
          // Each message replaces the one before it and is not appended: "Hel" followed by "Hello"
          // closes with "Hello". An empty message leaves the earlier one standing.
          if (content.truthy()) final_content = as_content(content);  // the last message is the answer
          continue;
        }
        // The end event's own content is not used, so it can never take the place of the answer.
        if (type == LangflowEventType::END) break;
        if (event.get("event_type") == rt::Value("error")) {
          flow_error = flow_error_message(event);  // a failed flow is no answer
          break;
        }
        // What remains is progress. It goes out at once as a non-final status, and an event
        // without content yields no record.
        if (content.truthy())
          co_yield _create_a2a_event(A2AStreamEventType::STATUS_UPDATE, as_content(content), false, nullptr,
                                     session_id);
      }
    }
    // A reply that simply runs out gets here just as one with an end event does; both close with a
    // final response.
    if (!flow_error) {
      co_yield _create_final_response_event(std::move(final_content), *session_id);
      co_return;
    }
    // From here an error reported by the flow shares the path of a thrown one: one log line, then
    // one ERROR record.
    failure_text = std::move(*flow_error);
  } catch (...) {
    failure_text = rt::error_text(rt::current_ordinary_error());  // cancellation passes, unrecorded
  }
  // If the lookup failed, it is tried again below with the same options and fails again. A
  // "configurable" of 3 thus logs two error lines and gives an ERROR record without "session_id".
  detail::langflow_agent_logger().error(prefix() + "Error during A2A streaming: " + failure_text);
  // The session the stream ran in; only a failed lookup leaves none to name.
  if (!session_id) session_id = _get_error_session_id(kwargs);
  A2AEvent error_record = _create_error_event(failure_text, session_id);
  co_yield std::move(error_record);
}

}  // namespace ornil_agents::agent
