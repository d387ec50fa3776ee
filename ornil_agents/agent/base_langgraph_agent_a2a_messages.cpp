// The records of one values snapshot of the graph: what is new in it (messages, artifacts) becomes
// records carrying the run's metadata, the queued artifacts, and on final answers the references
// and total usage.
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ornil_agents/agent/base_langgraph_agent.hpp"
#include "ornil_agents/agent/detail/base_langgraph_agent_logger.hpp"
#include "ornil_agents/utils/artifact_helpers.hpp"
#include "ornil_agents/utils/metadata_helper.hpp"
#include "ornil_agents/utils/token_usage_helper.hpp"
#include "platform/chat/messages.hpp"
#include "runtime/async/loop_turns.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
using schema::A2AEvent;
using schema::A2AStreamEventType;

namespace {

// A payload value as hashed: text as it is, anything else as its JSON text, absent as "".
std::string hashed_text(const rt::Value* value) {
  if (!value) return "";
  if (value->is_text()) return value->as_text();
  rt::JsonDumpOptions options;
  options.default_fn = rt::json_default_str;
  return rt::dump_json(*value, options);
}

// One artifact once per stream, told apart by its data and its name (length-prefixed, so no two
// different pairs share a key).
std::string stream_artifact_hash(const rt::Value& payload) {
  // _process_artifacts does not catch this error, so one malformed payload stops the whole
  // snapshot from being processed.
  if (!payload.is_map())
    throw rt::TypeError("An artifact payload must be a mapping, got " + payload.type_name());
  // Only data and name count. The same data under two names gives two artifacts, while payloads
  // that differ in other fields alone are taken as one.
  const rt::Map& fields = payload.as_map();
  return utils::ArtifactHandler::generate_artifact_hash(hashed_text(fields.find("data")),
                                                        hashed_text(fields.find("name")), "");
}

}  // namespace

A2AEvent BaseLangGraphAgent::_create_a2a_event(A2AStreamEventType event_type, rt::Value content,
                                               A2AEventFields fields) const {
  return create_a2a_event(name, event_type, std::move(content), std::move(fields));
}

// Turns the messages past context.processed_message_count into events. With a count of 4 and a
// list of 6, it parses indexes 4 and 5 and returns 6. The new count is only returned in the result
// and not written to the context, so the caller must store it, or the next snapshot would repeat
// the same messages.
rt::Awaitable<A2AStreamItemResult> BaseLangGraphAgent::_process_a2a_stream_item(const rt::Value& item,
                                                                                _StreamingContext& context) {
  A2AStreamItemResult result;
  // Starts from the old count so that a snapshot without messages returns it unchanged and does
  // not reset progress to zero.
  result.processed_message_count = context.processed_message_count;
  if (!item.is_map()) throw rt::TypeError("A values stream item must be a mapping, got " + item.type_name());
  // The first snapshot is the run's input: the caller's messages and the thread's checkpointed
  // history, with what it carried already. None of it is news of this run.
  const bool input_snapshot = !context.input_snapshot_seen;
  context.input_snapshot_seen = true;
  // Runs before the messages are parsed, so new artifacts can travel on the first event of the
  // same snapshot. It also comes before the early returns, so a snapshot with artifacts but no
  // messages still queues them.
  _process_artifacts(item, context, !input_snapshot);
  const rt::Value references = item.get("references", rt::make_list());
  const rt::Value messages = item.get("messages");
  if (!messages.is_list() || messages.as_list().empty()) co_return result;
  const rt::List& list = messages.as_list();
  // Set before the input snapshot returns. That is how the history is skipped: the next snapshot
  // starts counting after it.
  result.processed_message_count = list.size();
  if (input_snapshot) co_return result;
  for (std::size_t i = context.processed_message_count; i < list.size(); ++i) {
    // The index is taken relative to the first new message, so a long history does not affect when
    // the loop gets its turn.
    if (rt::loop_turn_due(i - context.processed_message_count)) co_await rt::next_loop_turn();
    auto parsed = co_await _parse_a2a_stream_message(list[i]);
    if (!parsed) continue;
    auto& [event, is_final] = *parsed;
    // An event that is held back is not enhanced either, so queued artifacts stay pending for the
    // next event that does go out.
    if (!event.empty() && _should_yield_a2a_event(event)) {
      _enhance_event_with_context(event, item, context, references, is_final);
      result.events.push_back(std::move(event));
    }
    // Finality is noted even when the event itself was filtered out, so the stream still learns
    // that the run gave its final answer.
    if (is_final) result.is_final = true;
  }
  co_return result;
}

// With queue false the artifacts are only marked as seen. Those of the input snapshot are thus not
// sent when later snapshots list them again. The hash set lives in the context, so an artifact
// repeated in each snapshot is queued just once per stream.
void BaseLangGraphAgent::_process_artifacts(const rt::Value& item, _StreamingContext& context,
                                            bool queue) const {
  const rt::Value artifacts = item.get("artifacts");
  if (!artifacts.is_list() || artifacts.as_list().empty()) return;
  if (queue)
    detail::graph_agent_logger().info("Agent '%s': Artifacts: %d", name,
                                      static_cast<std::int64_t>(artifacts.as_list().size()));
  for (const rt::Value& payload : artifacts.as_list()) {
    if (!context.seen_artifact_hashes->insert(stream_artifact_hash(payload)).second) continue;
    if (queue) context.pending_artifacts.as_list().push_back(payload);
  }
}

// Queued artifacts go to the first event that comes through here, final or not, and the queue is
// then emptied so that no later event repeats them. References and total usage wait for the final
// event.
void BaseLangGraphAgent::_enhance_event_with_context(A2AEvent& event, const rt::Value& item,
                                                     _StreamingContext& context, const rt::Value& references,
                                                     bool is_final) const {
  _merge_event_metadata(event, item);
  if (context.pending_artifacts.truthy()) {
    // The copy is needed because the next line clears the queue in place. Without it, the event's
    // list could be emptied along with the queue.
    event.set("artifacts", context.pending_artifacts.copy());
    context.pending_artifacts.as_list().clear();
  }
  if (!is_final) return;
  if (references.truthy()) event.set("references", references);
  const rt::Value total_usage = item.get(std::string(utils::TOTAL_USAGE_KEY));
  if (total_usage.truthy()) event.set(std::string(utils::TOTAL_USAGE_KEY), total_usage);
}

// Event values win over state values: state {a: 1, b: 2} with event {b: 3} gives {a: 1, b: 3}. The
// exception is previous_step_ids, where the ids of both sides are combined, so neither side's
// links are lost.
void BaseLangGraphAgent::_merge_event_metadata(A2AEvent& event, const rt::Value& item) {
  const rt::Value state_metadata = item.get("metadata", rt::make_map());
  const rt::Value event_metadata = event.get("metadata", rt::make_map());
  // Reached when metadata is present on either side but is not a map. No merge is possible then,
  // so one side is taken whole, the state's if it is truthy.
  if (!state_metadata.is_map() || !event_metadata.is_map()) {
    event.set("metadata", state_metadata.truthy() ? state_metadata : event_metadata);
    return;
  }
  // Works on a copy, since the snapshot's metadata is merged again into each further event and
  // must not pick up keys from this one.
  rt::Value merged = state_metadata.copy();
  for (const auto& [key, value] : event_metadata.as_map()) merged.as_map().set(key, value);
  auto ids_of = [](const rt::Value& metadata) {
    const rt::Value ids = metadata.get("previous_step_ids");
    return ids.truthy() ? ids : rt::make_list();
  };
  rt::Value combined = _merge_previous_step_ids(ids_of(state_metadata), ids_of(event_metadata));
  // Null comes back only when both sides hold something other than a list. The event's own value,
  // copied by the loop above, then stays in place.
  if (!combined.is_null()) merged.as_map().set("previous_step_ids", std::move(combined));
  event.set("metadata", std::move(merged));
}

// Puts the event's ids ahead of the state's and drops nulls: event [b] and state [a, null] give b,
// then a. If just one side is not a list, it counts as empty. Null is returned when both are null
// or both are of some other type.
rt::Value BaseLangGraphAgent::_merge_previous_step_ids(const rt::Value& state_prev,
                                                       const rt::Value& event_prev) {
  if (state_prev.is_null() && event_prev.is_null()) return {};
  if (!state_prev.is_list() && !state_prev.is_null() && !event_prev.is_list() && !event_prev.is_null())
    return {};
  // ids_of returns a reference, so its empty fallback must outlive the call. A list local to the
  // lambda would dangle.
  static const rt::List none;
  auto ids_of = [](const rt::Value& ids) -> const rt::List& { return ids.is_list() ? ids.as_list() : none; };
  rt::List combined = merge_step_ids(ids_of(event_prev), ids_of(state_prev));
  std::erase_if(combined, [](const rt::Value& id) { return id.is_null(); });
  return rt::Value(std::move(combined));
}

// Tool calls are tested before content, so an AI message with both gives one tool call event, and
// its text is not sent as a chunk. An AI message with neither, and types other than AI and tool
// messages, give nullopt, which the snapshot loop skips. Only the AI text branch can report a
// final answer.
rt::Awaitable<std::optional<std::pair<A2AEvent, bool>>> BaseLangGraphAgent::_parse_a2a_stream_message(
    const rt::Value& message) {
  using Parsed = std::optional<std::pair<A2AEvent, bool>>;
  if (auto ai = message.object_as<lc::AIMessage>()) {
    if (!ai->tool_calls.empty()) co_return Parsed(std::pair{co_await _create_tool_call_event(*ai), false});
    if (ai->content.value().truthy()) co_return Parsed(_create_ai_message_event(*ai));
    co_return std::nullopt;
  }
  if (auto tool = message.object_as<lc::ToolMessage>())
    co_return Parsed(std::pair{_create_tool_result_event(*tool), false});
  co_return std::nullopt;
}

// The one finality test decides the event type, the is_final field and whether previous steps are
// attached, so the three cannot disagree.
std::pair<A2AEvent, bool> BaseLangGraphAgent::_create_ai_message_event(const lc::AIMessage& message) const {
  const bool final = _is_final_response(message);
  A2AEvent event = _create_a2a_event(
      final ? A2AStreamEventType::FINAL_RESPONSE : A2AStreamEventType::CONTENT_CHUNK, message.content.value(),
      {.metadata = _build_metadata_for_final_response(final),
       .is_final = final,
       .step_usage = message.usage_metadata ? message.usage_metadata->to_value() : rt::Value()});
  return {std::move(event), final};
}

// Covers all calls of one message with a single event. The order matters: the event has to exist
// before it can be linked backwards to completed steps, and before its step_id can be registered
// as the parent of the coming results.
rt::Awaitable<A2AEvent> BaseLangGraphAgent::_create_tool_call_event(const lc::AIMessage& message) const {
  rt::List details;
  std::vector<std::string> names;
  details.reserve(message.tool_calls.size());
  for (std::size_t i = 0; i < message.tool_calls.size(); ++i) {
    if (rt::loop_turn_due(i)) co_await rt::next_loop_turn();
    const lc::ToolCall& call = message.tool_calls[i];
    // A call without an id stays in the list with a null id, so it still shows in the record,
    // though _register_tool_call_parent_steps will pass over it.
    details.push_back(rt::Value::map({{"id", call.id ? rt::Value(*call.id) : rt::Value()},
                                      {"name", call.name},
                                      {"args", rt::Value(call.args)}}));
    names.push_back(call.name);
  }
  rt::Value tool_calls(std::move(details));
  // The record and the linkage below each walk every call once more: a long turn gives the loop a
  // turn before each.
  const bool long_turn = message.tool_calls.size() > rt::ITEMS_PER_LOOP_TURN;
  if (long_turn) co_await rt::next_loop_turn();
  A2AEvent event = _create_a2a_event(
      A2AStreamEventType::TOOL_CALL, rt::Value(_get_tool_processing_content(names)),
      {.metadata = rt::Value::map({{"status", rt::to_value(utils::Status::RUNNING)}}),
       .tool_info = rt::Value::map({{"tool_calls", tool_calls}, {"status", "running"}}),
       .step_usage = message.usage_metadata ? message.usage_metadata->to_value() : rt::Value()});
  if (long_turn) co_await rt::next_loop_turn();
  _link_tool_call_to_previous_status(event);
  _register_tool_call_parent_steps(event, tool_calls);
  co_return event;
}

// Builds the counterpart of the tool call event. If call c1 was announced at step s1, its result
// refers back to [s1], or to the sub-agent's steps [x, y] if the message reports them. Once built,
// the event is recorded as completed, so later tool calls and final answers can refer to it.
A2AEvent BaseLangGraphAgent::_create_tool_result_event(const lc::ToolMessage& message) {
  const rt::Value info = _extract_tool_info_from_message(message);
  const rt::Value sub_prev = _get_sub_agent_previous_steps(message);
  rt::Value previous = _determine_previous_step_ids(message, sub_prev);
  const std::string content = _build_tool_event_content(info.get("name"), info.get("output"), message);
  rt::Value tool_info = rt::Value::map({{"id", message.tool_call_id},
                                        {"name", info.get("name")},
                                        {"args", info.get("args")},
                                        {"output", info.get("output")},
                                        {"execution_time", info.get("execution_time")}});
  rt::Value metadata = rt::Value::map({{"status", rt::to_value(utils::Status::FINISHED)},
                                       {"time", info.get("execution_time")},
                                       {"previous_step_ids", std::move(previous)}});
  A2AEvent event = _create_a2a_event(
      A2AStreamEventType::TOOL_RESULT, rt::Value(content),
      {.metadata = std::move(metadata),
       .tool_info = std::move(tool_info),
       .step_usage = message.response_metadata.get(std::string(utils::USAGE_METADATA_KEY))});
  _propagate_hitl_metadata(message, event);
  // Comes last because it reads the step_id from the event's metadata. Skipping it would leave the
  // next call linked to an older step or to the opening status.
  _record_tool_completion(message, event);
  return event;
}

// The record under "tool_calls" is optional, and each field falls back on its own. The name comes
// from the message, then the record, then "unknown"; args become an empty map; output becomes the
// message content. A record that is not a map is treated as empty.
rt::Value BaseLangGraphAgent::_extract_tool_info_from_message(const lc::ToolMessage& message) {
  const rt::Value record = message.extras.get("tool_calls", rt::make_map());
  // Must be a named local: fields is a reference and would otherwise point to a temporary that is
  // already gone.
  const rt::Map empty;
  const rt::Map& fields = record.is_map() ? record.as_map() : empty;
  rt::Value tool_name;
  if (message.name && !message.name->empty())
    tool_name = rt::Value(*message.name);
  else
    tool_name = fields.contains("name") ? fields.get("name") : rt::Value("unknown");
  return rt::Value::map(
      {{"name", tool_name},
       {"args", fields.contains("args") ? fields.get("args") : rt::make_map()},
       {"output", fields.contains("output") ? fields.get("output") : message.content.value()},
       {"execution_time", fields.get("time")}});
}

// When approval is required and there is output, that output becomes the event's content, so the
// reader sees it directly. In other cases the content is the plain processing line, and the output
// travels only in tool_info.
std::string BaseLangGraphAgent::_build_tool_event_content(const rt::Value& tool_name,
                                                          const rt::Value& tool_output,
                                                          const lc::ToolMessage& message) {
  const rt::Value approval = message.response_metadata.get("hitl");
  const std::string name_text = tool_name.is_text() ? tool_name.as_text() : tool_name.str();
  if (approval.truthy() && approval.is_map() && approval.get("required").truthy() && tool_output.truthy())
    return tool_output.is_text() ? tool_output.as_text() : tool_output.str();
  return _get_tool_processing_content({name_text});
}

// Copies the approval record into the event's metadata so that consumers can see it there. A
// failure is only logged, as the tool result itself must still go out.
void BaseLangGraphAgent::_propagate_hitl_metadata(const lc::ToolMessage& message, A2AEvent& event) {
  const rt::Value* approval = message.response_metadata.find("hitl");
  if (!approval || approval->is_null()) return;
  try {
    rt::Value metadata = event.get("metadata");
    if (metadata.is_map()) metadata.as_map().set("hitl", *approval);
  } catch (...) {
    detail::graph_agent_logger().warning("Failed to propagate HITL metadata to event: %s",
                                         rt::error_text(rt::current_ordinary_error()));
  }
}

// Names are listed once each, in order of first use. A single name starting with "delegate_to"
// switches the label for the whole line: [search, delegate_to_x, search] gives "Processing with
// sub-agents: search, delegate_to_x".
std::string BaseLangGraphAgent::_get_tool_processing_content(const std::vector<std::string>& tool_names) {
  std::vector<std::string> unique;
  std::unordered_set<std::string> seen;
  for (const std::string& tool_name : tool_names)
    if (seen.insert(tool_name).second) unique.push_back(tool_name);
  bool delegation = false;
  // rfind with position 0 can only match at the very start, so this is a prefix test. A name with
  // "delegate_to" further in does not count.
  for (const std::string& tool_name : unique)
    delegation = delegation || tool_name.rfind("delegate_to", 0) == 0;
  std::string text = delegation ? "Processing with sub-agents: " : "Processing with tools: ";
  for (std::size_t i = 0; i < unique.size(); ++i) text += (i ? ", " : "") + unique[i];
  return text;
}

}  // namespace ornil_agents::agent
