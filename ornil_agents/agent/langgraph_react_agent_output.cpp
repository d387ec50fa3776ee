// What a tool's output becomes: tool messages carrying the call's record, the call's artifacts, and
// the metadata delta of the tools step, for each kind of output a tool may return.
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "ornil_agents/agent/a2a_stream_linkage.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/deprecation.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;

namespace {

// Turns whatever a tool returned into the messages, artifacts and metadata delta of one call.
// _process_tool_output_result picks the path: a Command is read through its update mapping, text
// becomes a single tool message, and other values take the legacy conversion. tool_message builds
// the messages that the tool didn't supply itself, tying each to the call's id and recording its
// arguments, output and time. Previous step ids found in the metadata go into the delta and are
// also merged into the first message.
constexpr const char* PREVIOUS_STEP_IDS = "previous_step_ids";

// The text a non-text output shows the model (and records as its output).
std::string text_form(const rt::Value& value) { return value.is_text() ? value.as_text() : value.str(); }

// The call must hold "name", "args" and "id". _run_single_tool_call settles a missing or empty id
// before the tool runs, so the message answers the id the rest of the call uses.
lc::MessagePtr tool_message(std::string text, const rt::Map& tool_call, double execution_time,
                            rt::Map response_metadata = {}) {
  rt::Map record;
  record.set("name", tool_call.at("name"));
  record.set("args", tool_call.at("args"));
  // Has to come before the message is made: the text is moved into it below, and a later copy
  // could record an emptied string.
  record.set("output", text);
  record.set("time", execution_time);
  auto message = std::make_shared<lc::ToolMessage>(std::move(text), tool_call.at("id").as_text());
  message->extras.set("tool_calls", rt::Value(std::move(record)));
  message->response_metadata = std::move(response_metadata);
  return message;
}

// The ids already under "previous_step_ids" (the key added empty when absent), then `ids`, each id
// kept at its first appearance only, as a new list.
void merge_previous_step_ids(lc::BaseMessage& message, const rt::List& ids) {
  rt::Value& stored = message.response_metadata.setdefault(PREVIOUS_STEP_IDS, rt::make_list());
  // Assigns through the reference, so the message itself changes. Stored ids "a", "b" merged with
  // "b", "c" become "a", "b", "c".
  stored = rt::Value(merge_step_ids(stored.as_list(), ids));
}

// Linkage is a courtesy to the event stream: a message it cannot be merged into stays as it is.
void try_merge_previous_step_ids(lc::BaseMessage& message, const rt::List& ids) {
  try {
    merge_previous_step_ids(message, ids);
  } catch (...) {
    (void)rt::current_ordinary_error();
  }
}

// Returns a reference into the command or to the caller's empty map, so both must outlive the
// result. A falsy update, such as null, counts as empty; any other value that isn't a mapping
// throws.
const rt::Map& command_update(const lg::Command& command, const rt::Map& tool_call, const rt::Map& empty) {
  if (!command.update.truthy()) return empty;
  if (!command.update.is_map())
    throw rt::TypeError("Tool '" + text_form(tool_call.get("name")) + "' returned a Command whose update is " +
                        command.update.type_name() + ", not a mapping");
  return command.update.as_map();
}

}  // namespace

// The unnamed last parameter is the step's shared artifact list, which is left alone here;
// artifacts travel in the result instead.
LangGraphReactAgent::ProcessedToolOutput LangGraphReactAgent::_process_tool_output_result(
    const rt::Value& tool_output, const rt::Map& tool_call, double execution_time, const rt::Value&) const {
  if (auto command = tool_output.object_as<lg::Command>()) {
    ProcessedToolOutput processed = _process_command_tool_output(*command, tool_call, execution_time);
    return processed;
  }
  if (tool_output.is_text())
    return {_process_simple_tool_output(tool_output.as_text(), tool_call, execution_time), {}, {}};

  // Legacy: the conversion fills a list of this call's own; the step's shared list is the tools
  // step's to extend, so each artifact enters it once.
  ProcessedToolOutput processed;
  processed.messages = _process_legacy_tool_output(tool_output, tool_call, execution_time, processed.artifacts);
  if (tool_output.is_map()) {
    const rt::Value metadata = tool_output.get("metadata");
    const rt::Value ids = metadata.get(PREVIOUS_STEP_IDS);
    if (metadata.is_map() && ids.is_list()) {
      // Only the step ids enter the delta on this path. Other metadata keys stay on the message,
      // whereas a Command's metadata goes into the delta whole.
      processed.metadata_delta.set(PREVIOUS_STEP_IDS, ids.copy());
      // The legacy conversion has already put the ids in the message's metadata, so this merge
      // mainly removes repeats: "a", "a" becomes "a".
      _attach_previous_step_ids_to_message(processed.messages, ids.as_list());
    }
  }
  return processed;
}

// A "messages" list takes the place of "result", even when empty: an empty list yields no message
// at all and "result" is ignored. Artifacts or metadata of the wrong type are passed over, but a
// wrong item in the messages throws.
LangGraphReactAgent::ProcessedToolOutput LangGraphReactAgent::_process_command_tool_output(
    const lg::Command& command, const rt::Map& tool_call, double execution_time) const {
  const rt::Map empty;
  const rt::Map& update = command_update(command, tool_call, empty);
  ProcessedToolOutput processed;
  if (const rt::Value artifacts = update.get("artifacts"); artifacts.is_list())
    for (const rt::Value& artifact : artifacts.as_list()) processed.artifacts.push_back(artifact);
  const rt::Value metadata = update.get("metadata");
  if (metadata.is_map()) processed.metadata_delta.update(metadata.as_map());

  if (const rt::Value messages = update.get("messages"); messages.is_list()) {
    for (const rt::Value& item : messages.as_list()) {
      auto message = item.object_as<lc::BaseMessage>();
      if (!message)
        throw rt::TypeError("Tool '" + text_form(tool_call.get("name")) +
                            "' returned a Command whose messages hold a " + item.type_name() + ", not a message");
      // The tool's own message is used as it stands, without the call record that tool_message
      // adds.
      processed.messages.push_back(std::move(message));
    }
  } else {
    const rt::Value* result = update.find("result");
    // Without a "result" the text is empty, but a message is still made so that the call gets an
    // answer.
    processed.messages.push_back(tool_message(result ? text_form(*result) : std::string(), tool_call, execution_time));
  }

  const rt::Value ids = metadata.get(PREVIOUS_STEP_IDS);
  // The first message may be of any kind here; the legacy path insists on a tool message.
  if (ids.is_list() && !ids.as_list().empty() && !processed.messages.empty())
    try_merge_previous_step_ids(*processed.messages.front(), ids.as_list());
  return processed;
}

std::vector<lc::MessagePtr> LangGraphReactAgent::_process_simple_tool_output(const std::string& agent_result_text,
                                                                             const rt::Map& tool_call,
                                                                             double execution_time) const {
  return {tool_message(agent_result_text, tool_call, execution_time)};
}

// A mapping shows the model its "result", or the whole mapping when it has none: {"result": "ok",
// "artifacts": [x]} gives the text "ok" and appends x to the caller's list, while {"count": 5} is
// shown entire. Its metadata becomes the message's response metadata.
std::vector<lc::MessagePtr> LangGraphReactAgent::_process_legacy_tool_output(const rt::Value& tool_output,
                                                                             const rt::Map& tool_call,
                                                                             double execution_time,
                                                                             rt::List& pending_artifacts) const {
  utils::warn_deprecated("method", "_process_legacy_tool_output", "0.5.0", "Use _process_command_tool_output instead");
  rt::Map response_metadata;
  std::string text;
  if (tool_output.is_map()) {
    const rt::Map& fields = tool_output.as_map();
    if (const rt::Value artifacts = fields.get("artifacts"); artifacts.is_list())
      for (const rt::Value& artifact : artifacts.as_list()) pending_artifacts.push_back(artifact);
    const rt::Value* result = fields.find("result");
    text = text_form(result ? *result : tool_output);
    if (const rt::Value metadata = fields.get("metadata"); metadata.is_map())
      response_metadata.update(metadata.as_map());
  } else {
    text = text_form(tool_output);
  }
  return {tool_message(std::move(text), tool_call, execution_time, std::move(response_metadata))};
}

void LangGraphReactAgent::_attach_previous_step_ids_to_message(std::vector<lc::MessagePtr>& messages,
                                                               const rt::List& prev_ids) {
  // Leaves the list as it is when it is empty or its first entry is null or not a tool message.
  if (messages.empty() || !messages.front() || !lc::is_tool_message(*messages.front())) return;
  try_merge_previous_step_ids(*messages.front(), prev_ids);
}

}  // namespace ornil_agents::agent
