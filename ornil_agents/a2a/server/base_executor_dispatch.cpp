// One record of an agent's A2A event stream to its task updates, by its "event_type" member.
#include <array>
#include <string_view>

#include "ornil_agents/a2a/server/base_executor.hpp"
#include "ornil_agents/a2a/server/content_parts.hpp"
#include "ornil_agents/schema/a2a.hpp"
#include "ornil_agents/utils/reference_helper.hpp"
#include "platform/a2a/utils/message.hpp"
#include "runtime/value/enums.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::a2a::server {

namespace rt = ornil::rt;
namespace pa = ornil::a2a;
using schema::A2AStreamEventType;

namespace {

// Tenant settings that ride in the request: the agent gets them, update metadata does not.
constexpr std::string_view kToolConfigsKey = "tool_configs";

// Copied from the record itself, not from its "metadata", and only when truthy. As they are set
// last, they replace a value of the same key that came with the request or the record's metadata.
constexpr std::array<std::string_view, 4> kCopiedKeys = {"tool_info", "step_usage", "total_usage",
                                                         "thinking_and_activity_info"};

// Only a real enum value counts: a record whose "event_type" is plain text yields nullopt, just
// like one without the key. An empty optional equals no event type, so such a record falls through
// every typed branch of _handle_stream_event.
std::optional<A2AStreamEventType> event_type_of(const rt::Map& chunk) {
  const rt::Value* value = chunk.find("event_type");
  if (!value || !value->is_enum()) return std::nullopt;
  return rt::enum_cast<A2AStreamEventType>(*value);
}

// The stream's own error mapping: {"status": "failed", "content", "artifacts"?}, no event type.
bool is_error_mapping(const rt::Map& chunk) {
  // The key's mere presence rules the mapping out, whatever its value, so a typed record that also
  // has a "failed" status is still dispatched by its type.
  if (chunk.contains("event_type")) return false;
  const rt::Value status = chunk.get("status");
  return status.is_text() && status.as_text() == "failed";
}

}  // namespace

// Merges in rising priority: the request's metadata, the record's own, then the serialized
// references and the copied keys. With {"a": 1, "b": 1} from the request and {"a": 2} from the
// record, the result starts as {"a": 2, "b": 1}. The caller's maps are not changed.
rt::Map BaseA2AExecutor::_prepare_event_metadata(const rt::Map& chunk, const rt::Map* metadata) const {
  rt::Map final_metadata;
  if (metadata && !metadata->empty()) final_metadata.update(*metadata);
  const rt::Value own = chunk.get("metadata", rt::make_map());
  if (own.truthy()) {
    // An empty value of another type is passed over; only a truthy non-map throws.
    // _handle_stream_event builds the metadata before it sends anything, so a record rejected here
    // has sent no artifacts or status.
    if (!own.is_map()) throw rt::TypeError("event metadata must be a mapping, got " + own.type_name());
    final_metadata.update(own.as_map());
  }
  // Erased after both merges, so the key goes whichever map brought it in.
  final_metadata.erase(kToolConfigsKey);
  if (const rt::Value references = chunk.get("references"); references.truthy())
    final_metadata.set("references", utils::serialize_references_for_metadata(references));
  for (std::string_view key : kCopiedKeys)
    if (const rt::Value value = chunk.get(key); value.truthy()) final_metadata.set(std::string(key), value);
  return final_metadata;
}

rt::Awaitable<void> BaseA2AExecutor::_process_event_artifacts(const rt::Map& chunk,
                                                              const pa::TaskUpdater& updater,
                                                              std::string task_id) {
  const rt::Value artifacts = chunk.get("artifacts");
  if (!artifacts.truthy()) co_return;
  // A wrong type costs the record only its artifacts: the error is logged and the dispatch goes on
  // with the rest of the record.
  if (!artifacts.is_list()) {
    base_executor_logger().error("Failed to process artifact payload: \"artifacts\" must be a list, got " +
                                 artifacts.type_name());
    co_return;
  }
  const rt::List payloads = artifacts.as_list();  // a record's list may be shared with the agent
  // Each payload is awaited before the next one starts, so artifacts go out in list order, and an
  // exception from one leaves those after it unsent.
  for (const rt::Value& payload : payloads) co_await _handle_artifact_event(payload, updater, task_id);
}

// Returns true once the record has sent the task's final status, which tells the caller to stop
// reading the stream; false means carry on. The chunk, updater, queue and metadata are held by
// reference or pointer across suspensions, so they must outlive the awaited call.
rt::Awaitable<bool> BaseA2AExecutor::_handle_stream_event(const rt::Map& chunk,
                                                          const pa::TaskUpdater& updater, std::string task_id,
                                                          std::string context_id, pa::EventQueue& event_queue,
                                                          const rt::Map* metadata) {
  const std::optional<A2AStreamEventType> event_type = event_type_of(chunk);
  // Only the content chunk and final response branches take this map over. The tool handlers get
  // the request metadata and build their own, status updates use the record's metadata alone, and
  // errors carry none.
  rt::Map final_metadata = _prepare_event_metadata(chunk, metadata);
  _apply_cumulative_time(task_id, &final_metadata);
  // A record's artifacts go out before anything else it causes.
  co_await _process_event_artifacts(chunk, updater, task_id);

  if (event_type == A2AStreamEventType::TOOL_CALL)
    co_return co_await _handle_tool_call_event(chunk, updater, task_id, context_id, metadata);
  if (event_type == A2AStreamEventType::TOOL_RESULT)
    co_return co_await _handle_tool_result_event(chunk, updater, task_id, context_id, metadata);
  if (event_type == A2AStreamEventType::CONTENT_CHUNK)
    co_return co_await _handle_content_chunk_event(chunk, event_queue, task_id, context_id,
                                                   std::move(final_metadata));
  if (event_type == A2AStreamEventType::FINAL_RESPONSE)
    co_return co_await _handle_final_response_event(chunk, updater, event_queue, task_id, context_id,
                                                    std::move(final_metadata));
  if (event_type == A2AStreamEventType::STATUS_UPDATE)
    co_return co_await _handle_status_update_event(chunk, updater, task_id, context_id);
  // An untyped error mapping shares the error branch. It cannot collide with the branches above,
  // because is_error_mapping requires that there is no "event_type" at all.
  if (event_type == A2AStreamEventType::ERROR || is_error_mapping(chunk))
    co_return co_await _handle_error_event(chunk, updater, task_id, context_id);

  const rt::Value* raw = chunk.find("event_type");
  // An unknown record is not fatal: it is logged and the stream goes on. Its artifacts have
  // already been sent by this point.
  base_executor_logger().warning("Unknown event type: " + (raw ? raw->str() : std::string("None")));
  co_return false;
}

// Call this only when the stream ran out and no record reported the task as finished; otherwise
// the task would get a second final status.
rt::Awaitable<void> BaseA2AExecutor::_handle_stream_end(const pa::TaskUpdater& updater, std::string task_id,
                                                        std::string context_id) {
  StatusUpdateParams params{
      .metadata = std::nullopt, .final = true, .task_id = task_id, .context_id = context_id};
  co_await _update_status(
      updater, pa::TaskState::failed,
      content_message(rt::Value("Agent stream ended without a final response."), task_id, context_id),
      std::move(params));
}

// Takes the error as an exception_ptr because C++ forbids co_await inside a catch handler: callers
// store the exception there and call this after the handler has ended. The failure must not be
// null, since it is rethrown at the end. This coroutine therefore never returns normally.
rt::Awaitable<void> BaseA2AExecutor::_fail_stream(std::exception_ptr failure, rt::logging::Logger& log,
                                                  const std::string& log_prefix,
                                                  const std::string& status_prefix,
                                                  const pa::TaskUpdater& updater, std::string task_id,
                                                  std::string context_id) {
  const std::string text = rt::error_text(failure);
  // Logged before the status is sent, so the original error is on record even if sending fails.
  log.log(rt::logging::ERROR, rt::Value(log_prefix + task_id + ": " + text), {},
          {.extra = {}, .exc_info = failure});
  StatusUpdateParams params{
      .metadata = std::nullopt, .final = true, .task_id = task_id, .context_id = context_id};
  co_await _update_status(updater, pa::TaskState::failed,
                          pa::new_agent_text_message(status_prefix + text, context_id, task_id),
                          std::move(params));
  // The client has its final failed status by now; rethrowing lets the caller of the executor see
  // the original error as well.
  std::rethrow_exception(failure);
}

// Common last step of the tool call, tool result and status update handlers. It sends a non-final
// working status and returns false, so none of these records can end the stream.
rt::Awaitable<bool> BaseA2AExecutor::send_working_status(const rt::Value& content, rt::Map final_metadata,
                                                         const pa::TaskUpdater& updater,
                                                         const std::string& task_id,
                                                         const std::string& context_id) {
  StatusUpdateParams params{
      .metadata = std::move(final_metadata), .final = false, .task_id = task_id, .context_id = context_id};
  co_await _update_status(updater, pa::TaskState::working, content_message(content, task_id, context_id),
                          std::move(params));
  co_return false;
}

rt::Awaitable<bool> BaseA2AExecutor::_handle_tool_call_event(const rt::Map& chunk,
                                                             const pa::TaskUpdater& updater,
                                                             std::string task_id, std::string context_id,
                                                             const rt::Map* metadata) {
  const rt::Value content = chunk.at("content");
  co_return co_await send_working_status(content, _prepare_event_metadata(chunk, metadata), updater, task_id,
                                         context_id);
}

rt::Awaitable<bool> BaseA2AExecutor::_handle_tool_result_event(const rt::Map& chunk,
                                                               const pa::TaskUpdater& updater,
                                                               std::string task_id, std::string context_id,
                                                               const rt::Map* metadata) {
  // Only the visible text is shortened to the tool's name; the full "tool_info" still travels in
  // the metadata, where _prepare_event_metadata copies it.
  const rt::Value text = _extract_tool_result_status_message(chunk);
  co_return co_await send_working_status(text, _prepare_event_metadata(chunk, metadata), updater, task_id,
                                         context_id);
}

// A "tool_info" of {"name": "search"} gives "Completed search". If it is missing, empty, not a map
// or has no truthy name, the record's own content is returned unchanged, which need not be a text;
// hence the Value return type.
rt::Value BaseA2AExecutor::_extract_tool_result_status_message(const rt::Map& chunk) const {
  const rt::Value tool_info = chunk.get("tool_info");
  if (tool_info.truthy() && tool_info.is_map())
    if (const rt::Value name = tool_info.as_map().get("name"); name.truthy())
      return "Completed " + name.str();
  return chunk.at("content");
}

rt::Awaitable<bool> BaseA2AExecutor::_handle_status_update_event(const rt::Map& chunk,
                                                                 const pa::TaskUpdater& updater,
                                                                 std::string task_id,
                                                                 std::string context_id) {
  const rt::Value content = chunk.at("content");
  // The null pointer leaves the request's metadata out, so this status carries only what the
  // record itself brings.
  co_return co_await send_working_status(content, _prepare_event_metadata(chunk, nullptr), updater, task_id,
                                         context_id);
}

rt::Awaitable<bool> BaseA2AExecutor::_handle_content_chunk_event(const rt::Map& chunk,
                                                                 pa::EventQueue& event_queue,
                                                                 std::string task_id, std::string context_id,
                                                                 rt::Map final_metadata) {
  const rt::Value content = chunk.at("content");
  // The presence of the task's key is what counts, not the stored bool. The first chunk of a task
  // starts the "streaming_response" artifact, and later chunks are sent as its continuation.
  const bool is_first_chunk = !_streaming_artifacts.count(task_id);
  _apply_cumulative_time(task_id, &final_metadata);
  co_await _send_content_as_artifact(content, event_queue, task_id, context_id, !is_first_chunk, false,
                                     "streaming_response", std::move(final_metadata));
  // Set only after the send has succeeded. If the first send throws, the task stays unmarked, and
  // a later chunk or final response would not try to continue an artifact that was never started.
  _streaming_artifacts[task_id] = true;
  co_return false;
}

rt::Awaitable<bool> BaseA2AExecutor::_handle_final_response_event(const rt::Map& chunk,
                                                                  const pa::TaskUpdater& updater,
                                                                  pa::EventQueue& event_queue,
                                                                  std::string task_id, std::string context_id,
                                                                  rt::Map final_metadata) {
  const rt::Value content = chunk.at("content");
  // Decides where the final content goes. After earlier chunks it continues and closes
  // "streaming_response"; with none it is sent as a single, complete "final_response" artifact.
  // The name must match the one used for the chunks, or the continuation would point at a
  // different artifact.
  const bool has_streaming_content = _streaming_artifacts.count(task_id) > 0;
  // Null content means there is no artifact to send, only the completed status. An empty text is
  // not null and is still sent.
  if (!content.is_null()) {
    _apply_cumulative_time(task_id, &final_metadata);
    // A copy, because the status update below still needs final_metadata after the artifact has
    // consumed its own.
    std::optional<rt::Map> artifact_metadata = final_metadata;
    co_await _send_content_as_artifact(content, event_queue, task_id, context_id, has_streaming_content, true,
                                       has_streaming_content ? "streaming_response" : "final_response",
                                       std::move(artifact_metadata));
  }
  // The final status must follow the artifact, since it marks the task as over. Its text is fixed;
  // the answer itself travels only in the artifact.
  StatusUpdateParams params{
      .metadata = std::move(final_metadata), .final = true, .task_id = task_id, .context_id = context_id};
  co_await _update_status(updater, pa::TaskState::completed,
                          content_message(rt::Value("Task completed successfully."), task_id, context_id),
                          std::move(params));
  co_return true;
}

// Serves both typed error records and the untyped failed mapping. Returning true ends the stream
// loop normally, so unlike _fail_stream nothing is thrown to the caller.
rt::Awaitable<bool> BaseA2AExecutor::_handle_error_event(const rt::Map& chunk, const pa::TaskUpdater& updater,
                                                         std::string task_id, std::string context_id) {
  const rt::Value content = chunk.at("content");
  StatusUpdateParams params{
      .metadata = std::nullopt, .final = true, .task_id = std::nullopt, .context_id = std::nullopt};
  co_await _update_status(updater, pa::TaskState::failed, content_message(content, task_id, context_id),
                          std::move(params));
  co_return true;
}

}  // namespace ornil_agents::a2a::server
