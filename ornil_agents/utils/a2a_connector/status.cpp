// Status updates: the end of a remote task, tool activity the remote agent reports in its metadata,
// and plain status texts.
#include <algorithm>

#include "ornil_agents/schema/a2a.hpp"
#include "ornil_agents/utils/a2a_connector/exchange.hpp"
#include "ornil_agents/utils/metadata_builders.hpp"
#include "platform/a2a/server/task_updater.hpp"
#include "platform/a2a/utils/parts.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::utils::a2a_connector {

using schema::A2AStreamEventType;

namespace {

// A final text equal to this, with or without a full stop, counts as no content; see
// final_content.
constexpr std::string_view GENERIC_COMPLETION = "Task completed successfully";

std::string join(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += separator;
    out += texts[i];
  }
  return out;
}

// A status without a message gives an empty list, the same as a message without text parts.
std::vector<std::string> status_texts(const a2a::TaskStatus& status) {
  if (!status.message) return {};
  return a2a::get_text_parts(status.message->parts);
}

rt::Value timestamp_of(const a2a::TaskStatus& status) {
  return status.timestamp ? rt::Value(*status.timestamp) : rt::Value();
}

rt::Value custom_metadata(const a2a::TaskStatusUpdateEvent& event) {
  return event.metadata ? rt::Value(*event.metadata) : rt::Value();
}

// The shape shared by status responses that are not errors. "timestamp" and "metadata" are present
// even when the event has none, and then hold null.
rt::Map status_response(const a2a::TaskStatusUpdateEvent& event, std::string task_state, std::string content,
                        bool final, rt::Value metadata) {
  rt::Map out;
  out.set("status", "success");
  out.set("task_state", std::move(task_state));
  out.set("content", std::move(content));
  out.set("task_id", event.task_id);
  out.set("context_id", event.context_id);
  out.set("final", final);
  out.set("timestamp", timestamp_of(event.status));
  out.set("metadata", std::move(metadata));
  return out;
}

// What tool activity an update reports.
struct ToolDetection {
  std::string status_message;
  rt::Map metadata;  // the update's metadata, its "status" set
  A2AStreamEventType event_type;
};

// The exception ends in exchange_stream's handler, which turns it into one error response and
// closes the stream.
const std::string& tool_name_text(const rt::Value& name) {
  if (!name.is_text()) throw rt::TypeError("tool_info tool name must be text, got " + name.type_name());
  return name.as_text();
}

std::string joined_names(const rt::List& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += tool_name_text(names[i]);
  }
  return out;
}

std::string completion_message(const rt::List& tool_calls, const rt::List& names) {
  const std::vector<std::string> outputs = extract_tool_outputs(tool_calls);
  // extract_tool_outputs gives one text per call, so the outputs are empty just when the list of
  // calls is.
  if (outputs.empty()) return "Completed " + joined_names(names);
  return join(outputs, "\n");
}

// Reads a list of calls as one activity. One call with an "output" key makes the whole update a
// finished tool result, even if the output is null. For calls a (no output) and b (output "4")
// with no message text, the status message is "None" and "4" on two lines.
ToolDetection tool_calls_detection(const rt::Value& calls_value,
                                   const std::optional<std::string>& message_text, rt::Map metadata) {
  if (!calls_value.is_list())
    throw rt::TypeError("tool_info 'tool_calls' must be a list, got " + calls_value.type_name());
  const rt::List& calls = calls_value.as_list();
  rt::List names;
  bool has_results = false;
  for (const rt::Value& call : calls) {
    if (!call.is_map()) throw rt::TypeError("tool_info tool calls must be mappings, got " + call.type_name());
    // A missing name is stored as null here and throws only if the names are joined, so a call
    // without a name passes when the message has its own text.
    names.push_back(call.get("name"));
    has_results = has_results || call.as_map().contains("output");
  }
  const bool has_text = message_text && !message_text->empty();
  // The metadata is moved in first, and "status" is then set on the moved map, replacing any
  // status the remote agent sent.
  ToolDetection out{
      .status_message = {}, .metadata = std::move(metadata), .event_type = A2AStreamEventType::TOOL_CALL};
  if (!has_results) {
    out.status_message = has_text ? *message_text : "Processing with tools: " + joined_names(names);
    out.metadata.set(std::string(rt::to_string(MetadataFieldKeys::STATUS)), rt::to_value(Status::RUNNING));
  } else {
    out.status_message = has_text ? *message_text : completion_message(calls, names);
    out.metadata.set(std::string(rt::to_string(MetadataFieldKeys::STATUS)), rt::to_value(Status::FINISHED));
    out.event_type = A2AStreamEventType::TOOL_RESULT;
  }
  return out;
}

// Picks the message in order: the update's own text, then the tool's output if the metadata has a
// "hitl" map, then "Completed" and the tool's name.
ToolDetection single_result_detection(const rt::Map& tool_info,
                                      const std::optional<std::string>& message_text, rt::Map metadata) {
  const rt::Value* name = tool_info.find("name");
  // The name is required and checked even when the message text makes it unnecessary.
  if (!name) throw rt::KeyError("name");
  const std::string& tool_name = tool_name_text(*name);
  ToolDetection out{
      .status_message = {}, .metadata = std::move(metadata), .event_type = A2AStreamEventType::TOOL_RESULT};
  if (message_text && !message_text->empty())
    out.status_message = *message_text;
  else if (out.metadata.get("hitl").is_map())
    out.status_message = format_tool_output(tool_info.get("output"), tool_name);
  else
    out.status_message = "Completed " + tool_name;
  out.metadata.set(std::string(rt::to_string(MetadataFieldKeys::STATUS)), rt::to_value(Status::FINISHED));
  return out;
}

// Returns nothing when the update has no message, even if its metadata describes a tool, or when
// "tool_info" is missing, empty or not a map. handle_status_update then treats the update as a
// plain status text.
std::optional<ToolDetection> detect_tool_processing(const a2a::TaskStatusUpdateEvent& event) {
  if (!event.status.message) return std::nullopt;
  // A copy, since the detection adds a status and the event is const.
  rt::Map metadata = event.metadata ? *event.metadata : rt::Map{};
  // Held as a value of its own, so that info and calls below still refer to something after
  // metadata is moved into the detection.
  const rt::Value tool_info = metadata.get(rt::to_string(MetadataFieldKeys::TOOL_INFO));
  if (!tool_info.truthy() || !tool_info.is_map()) return std::nullopt;
  // Every text part: a status message that opens with a file is still read.
  std::optional<std::string> message_text;
  // Parts without any text give an empty string, which the detections treat like no text at all.
  if (!event.status.message->parts.empty())
    message_text = join(a2a::get_text_parts(event.status.message->parts), "\n");
  const rt::Map& info = tool_info.as_map();
  // "tool_calls" wins over "output" when both are present.
  if (const rt::Value* calls = info.find("tool_calls"))
    return tool_calls_detection(*calls, message_text, std::move(metadata));
  if (info.contains("output")) return single_result_detection(info, message_text, std::move(metadata));
  return std::nullopt;
}

// With a human's approval in a tool result, the tool's readable output instead of the generic line.
std::string hitl_content_override(std::string content, A2AStreamEventType event_type,
                                  const rt::Value& metadata) {
  // Unlike the detection, this can replace the remote agent's own message text. Without a "hitl"
  // map, or for a call still running, the content passes through unchanged.
  if (event_type != A2AStreamEventType::TOOL_RESULT || !metadata.get("hitl").is_map()) return content;
  const rt::Value tool_info = metadata.get(rt::to_string(MetadataFieldKeys::TOOL_INFO));
  if (!tool_info.is_map()) return content;
  const rt::Map& info = tool_info.as_map();
  if (const rt::Value* calls = info.find("tool_calls")) {
    if (!calls->is_list()) return content;
    const std::vector<std::string> outputs = extract_tool_outputs(calls->as_list());
    return outputs.empty() ? content : join(outputs, "\n");
  }
  if (const rt::Value* output = info.find("output")) {
    const rt::Value name = info.get("name", "");
    const std::string formatted = format_tool_output(*output, name.is_text() ? name.as_text() : name.str());
    // A text starting with "Completed" is taken for the fallback of format_tool_output, and the
    // existing content is kept. An output of 5 from "calc" formats as "Completed calc" and is
    // ignored; {"content": "42"} gives "42".
    if (!formatted.empty() && formatted.rfind("Completed", 0) != 0) return formatted;
  }
  return content;
}

rt::Map tool_processing_response(const a2a::TaskStatusUpdateEvent& event, ToolDetection detection) {
  // Built before the content, because the override reads the finished metadata. The response says
  // "working" and not final, whatever state the event carries.
  rt::Value metadata = create_tool_processing_metadata(rt::Value(std::move(detection.metadata)));
  std::string content =
      hitl_content_override(std::move(detection.status_message), detection.event_type, metadata);
  return status_response(event, "working", std::move(content), false, std::move(metadata));
}

// Prefers a map's "content" when that is text and not empty; otherwise the whole value is
// rendered.
std::string readable_output(const rt::Value& output) {
  if (output.is_map()) {
    const rt::Value content = output.as_map().get("content");
    if (content.is_text() && !content.as_text().empty()) return content.as_text();
  }
  return output.str();
}

}  // namespace

// Gives one text per call in the order of the calls. A call that is not a map, or has no "output",
// yields "None", so positions still match.
std::vector<std::string> extract_tool_outputs(const rt::List& tool_calls) {
  std::vector<std::string> out;
  for (const rt::Value& call : tool_calls) {
    const rt::Value* output = call.is_map() ? call.as_map().find("output") : nullptr;
    out.push_back(output ? (output->is_text() ? output->as_text() : readable_output(*output)) : "None");
  }
  return out;
}

// Text is returned as it is, even when empty. A number, list or null has no readable form here and
// gives the "Completed" line.
std::string format_tool_output(const rt::Value& output, const std::string& tool_name) {
  if (output.is_text()) return output.as_text();
  if (output.is_map()) return readable_output(output);
  return "Completed " + tool_name;
}

bool is_failure_state(a2a::TaskState state) {
  return state == a2a::TaskState::failed || state == a2a::TaskState::rejected ||
         state == a2a::TaskState::canceled;
}

// A failed task with the text "disk full" gives "Remote agent task failed: disk full". The result
// is an error response, so it ends both the stream and the fold.
rt::Map remote_failure_response(a2a::TaskState state, const std::vector<std::string>& texts) {
  const std::string value(rt::to_string(state));
  std::string content = "Remote agent task " + value;
  if (!texts.empty()) content += ": " + join(texts, "\n");
  return error_response(std::move(content), value);
}

// Whitespace is trimmed for the comparison alone; content that is kept is returned with its own
// spacing. " Task completed successfully.\n" gives an empty string, while a text of mere blanks
// comes back unchanged.
std::string final_content(const std::vector<std::string>& texts) {
  std::string content = join(texts, "\n");
  const auto first = content.find_first_not_of(" \t\n\r\f\v");
  const auto last = content.find_last_not_of(" \t\n\r\f\v");
  const std::string_view trimmed = first == std::string::npos
                                       ? std::string_view()
                                       : std::string_view(content).substr(first, last + 1 - first);
  if (trimmed == GENERIC_COMPLETION || trimmed == std::string(GENERIC_COMPLETION) + ".") return {};
  return content;
}

// Returns nothing when there is nothing to report, and the stream then skips the update. The flags
// it sets were cleared by process_event, so they speak for this event alone.
std::optional<rt::Map> handle_status_update(const a2a::TaskStatusUpdateEvent& event, ExchangeState& state) {
  const a2a::TaskState task_state = event.status.state;
  // The end of the task first: a final update whatever tool activity it also reports.
  if (event.final || a2a::is_terminal(task_state)) {
    state.response_terminal = true;
    const std::vector<std::string> texts = status_texts(event.status);
    // Leaves before response_closing is set, so a failure without any text still reaches callers.
    if (is_failure_state(task_state)) return remote_failure_response(task_state, texts);
    std::string content = final_content(texts);
    // No content means the update merely closes the task. exchange_stream withholds it unless the
    // state asks for closing statuses.
    state.response_closing = content.empty();
    // Must come before the return below, which moves content away.
    rt::Value metadata =
        create_metadata(content, rt::to_value(Status::RUNNING), true, custom_metadata(event));
    return status_response(event, std::string(rt::to_string(task_state)), std::move(content), true,
                           std::move(metadata));
  }
  if (std::optional<ToolDetection> detection = detect_tool_processing(event))
    return tool_processing_response(event, std::move(*detection));
  const std::vector<std::string> texts = status_texts(event.status);
  // The check is on the number of texts: a single empty text part still produces a response with
  // empty content.
  if (texts.empty()) return std::nullopt;
  std::string content = join(texts, "\n");
  rt::Value metadata = create_status_update_metadata(content, custom_metadata(event));
  return status_response(event, std::string(rt::to_string(task_state)), std::move(content), false,
                         std::move(metadata));
}

}  // namespace ornil_agents::utils::a2a_connector
