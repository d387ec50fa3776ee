// Artifacts of a task: the answer text as one streamed artifact, and tool artifacts once each.
#include <exception>

#include "ornil_agents/a2a/server/base_executor.hpp"
#include "ornil_agents/a2a/server/content_parts.hpp"
#include "ornil_agents/utils/artifact_helpers.hpp"
#include "platform/a2a/utils/artifact.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::a2a::server {

namespace rt = ornil::rt;
namespace pa = ornil::a2a;

namespace {

constexpr const char* kStreamingDescription = "Streaming response from the agent.";

// Passing the exception as exc_info puts its trace in the log record beside the message. The two
// coroutines that use this keep the error in a local first and log it once their handler is left.
void log_with_trace(const std::string& message, const std::exception_ptr& error) {
  base_executor_logger().log(rt::logging::ERROR, rt::Value(message), {}, {.extra = {}, .exc_info = error});
}

// An absent key reads as an empty string, so a payload without a name hashes the same as one whose
// name is "".
std::string text_or_empty(const rt::Map& payload, std::string_view key) {
  const rt::Value* value = payload.find(key);
  return value ? value->str() : std::string();
}

// Only data, name and MIME type count towards identity. Two payloads that differ just in
// description, metadata or text share a hash, and the second is skipped within the same task.
std::string artifact_hash(const rt::Map& payload) {
  return utils::ArtifactHandler::generate_artifact_hash(text_or_empty(payload, "data"), text_or_empty(payload, "name"),
                                                        text_or_empty(payload, "mime_type"));
}

std::string name_for_log(const rt::Map& payload) {
  const rt::Value* name = payload.find("name");
  return name ? name->str() : std::string("unnamed");
}

// A present key's value as optional text: null passes on as none.
std::optional<std::string> optional_text(const rt::Map& payload, std::string_view key, std::string fallback) {
  const rt::Value* value = payload.find(key);
  // The fallback stands in for an absent key only. With the fallback "artifact", a payload without
  // "name" gives "artifact", while one with a null "name" gives no name at all.
  if (!value) return fallback;
  if (value->is_null()) return std::nullopt;
  return value->str();
}

// Absent and null both mean no metadata. Any other value that is no mapping throws, which
// _create_artifact_part catches, so the whole artifact is dropped and not just its metadata.
std::optional<rt::Map> optional_metadata(const rt::Map& payload) {
  const rt::Value* value = payload.find("metadata");
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_map()) throw rt::TypeError("artifact metadata must be a mapping, got " + value->type_name());
  return value->as_map();
}

pa::FilePart artifact_file_part(const rt::Map& payload) {
  pa::FileWithBytes file;
  // The data is passed on as it stands, with no encoding here, so it must already be base64 text.
  file.bytes = payload.at("data").as_text();
  file.name = optional_text(payload, "name", "artifact");
  file.mime_type = optional_text(payload, "mime_type", "application/octet-stream");
  pa::FilePart part;
  part.file = std::move(file);
  part.metadata = optional_metadata(payload);
  return part;
}

}  // namespace

// The text, ids and metadata are taken by value so that they live in the coroutine's frame across
// the await; the queue is a reference and must outlive the call. A failure ends here, so the
// caller can't tell a lost chunk from a sent one.
rt::Awaitable<void> BaseA2AExecutor::_send_content_as_artifact(rt::Value content, pa::EventQueue& event_queue,
                                                               std::string task_id, std::string context_id,
                                                               bool append, bool last_chunk, std::string artifact_name,
                                                               std::optional<rt::Map> metadata) {
  std::exception_ptr failure;
  try {
    pa::Artifact artifact = pa::new_artifact(content_to_parts(content), artifact_name, kStreamingDescription);
    // Each call builds an artifact with an id of its own, but only the task's first id is kept. If
    // the first chunk gets A and the second gets B, B is replaced by A, so the client can join
    // both to one artifact. The id is stored before the send and stays even if that send fails.
    auto [id, first] = _streaming_artifact_ids.try_emplace(task_id, artifact.artifact_id);
    if (!first) artifact.artifact_id = id->second;
    pa::TaskArtifactUpdateEvent event;
    event.task_id = task_id;
    event.context_id = context_id;
    event.artifact = std::move(artifact);
    event.append = append;
    event.last_chunk = last_chunk;
    event.metadata = std::move(metadata);
    co_await event_queue.enqueue_event(pa::Event(std::move(event)));
    base_executor_logger().debug("Sent content as artifact: " + artifact_name +
                                 " (append=" + (append ? "True" : "False") +
                                 ", lastChunk=" + (last_chunk ? "True" : "False") + ")");
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  if (failure) log_with_trace("Failed to send content as artifact: " + rt::error_text(failure), failure);
}

bool BaseA2AExecutor::_is_duplicate_artifact(const rt::Map& payload, const std::string& task_id) const {
  const std::string hash = artifact_hash(payload);
  // Looks up without creating an entry and records nothing itself: _handle_artifact_event adds the
  // hash after a successful send.
  auto seen = _processed_artifacts.find(task_id);
  if (seen != _processed_artifacts.end() && seen->second.count(hash)) {
    base_executor_logger().warning("Skipping duplicate artifact: " + name_for_log(payload) +
                                   " (hash: " + hash.substr(0, 8) + "...)");
    return true;
  }
  base_executor_logger().info("Processing new artifact: " + name_for_log(payload) +
                              " (hash: " + hash.substr(0, 8) + "...)");
  return false;
}

std::optional<pa::Part> BaseA2AExecutor::_create_artifact_part(const rt::Map& payload) const {
  try {
    // A payload that gives its text goes out as that text. Any other is a file, its data base64,
    // a text type's too (a table's CSV): a file part keeps its name, its MIME type and its bytes,
    // which a text part has no place for, so the client's record still says what the file is.
    if (const rt::Value* text = payload.find("text")) {
      // The key's presence decides, not its type: a "text" value that is no text is turned into
      // one by str().
      pa::TextPart part;
      part.text = text->str();
      part.metadata = optional_metadata(payload);
      return pa::Part(std::move(part));
    }
    // A missing MIME type passes and later becomes application/octet-stream, but a null one is
    // refused here.
    if (const rt::Value* mime = payload.find("mime_type"); mime && !mime->is_text())
      throw rt::TypeError("mime_type must be a text, got " + mime->type_name());
    return pa::Part(artifact_file_part(payload));
  } catch (...) {
    std::exception_ptr error = rt::current_ordinary_error();
    base_executor_logger().error("Failed to create artifact part: " + rt::error_text(error));
  }
  return std::nullopt;
}

std::optional<pa::Artifact> BaseA2AExecutor::_create_a2a_artifact(const rt::Map& payload) const {
  std::optional<pa::Part> part = _create_artifact_part(payload);
  if (!part) return std::nullopt;
  try {
    std::vector<pa::Part> parts{std::move(*part)};
    // The empty name is only a placeholder. The real one is set below because it may be none,
    // which happens when the payload's name is null.
    pa::Artifact artifact = pa::new_artifact(std::move(parts), "");
    // This fallback differs from the file part's: an unnamed file goes out as "artifact" inside an
    // artifact called "Generated Artifact".
    artifact.name = optional_text(payload, "name", "Generated Artifact");
    artifact.description = optional_text(payload, "description", "");
    return artifact;
  } catch (...) {
    std::exception_ptr error = rt::current_ordinary_error();
    base_executor_logger().error("Failed to create artifact: " + rt::error_text(error));
  }
  return std::nullopt;
}

rt::Awaitable<bool> BaseA2AExecutor::_send_artifact_to_client(pa::Artifact artifact, const pa::TaskUpdater& updater,
                                                              std::optional<rt::Map> metadata) {
  std::exception_ptr failure;
  // Copied now because the artifact is moved into the event before the success line is logged.
  const std::string name = artifact.name.value_or("None");
  try {
    pa::TaskArtifactUpdateEvent event;
    event.task_id = updater.task_id();
    event.context_id = updater.context_id();
    event.artifact = std::move(artifact);
    event.metadata = std::move(metadata);
    co_await updater.event_queue().enqueue_event(pa::Event(std::move(event)));
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  if (failure) {
    base_executor_logger().error("Failed to send artifact to client: " + rt::error_text(failure));
    co_return false;
  }
  base_executor_logger().info("Successfully sent artifact '" + name + "' to client");
  co_return true;
}

rt::Awaitable<bool> BaseA2AExecutor::_handle_artifact_event(rt::Value payload, const pa::TaskUpdater& updater,
                                                            std::optional<std::string> task_id) {
  std::exception_ptr failure;
  bool sent = false;
  try {
    if (!payload.is_map()) throw rt::TypeError("an artifact payload must be a mapping, got " + payload.type_name());
    // This refers into the payload parameter, which the coroutine's frame owns, so it is still
    // valid for the hash taken after the await.
    const rt::Map& fields = payload.as_map();
    // Empty data is refused like missing data, and this holds for a payload that gives "text" too.
    if (!fields.get("data").truthy()) {
      base_executor_logger().warning("Artifact payload missing 'data' field");
      co_return false;
    }
    // Without a task id the artifact is still sent, but with no duplicate check, no cumulative
    // time and no record of its hash.
    const bool with_task = task_id && !task_id->empty();
    // The hash is looked up before the send and stored after it, so a task's payloads must be
    // handled one after another; two equal ones in flight together would both pass.
    if (with_task && _is_duplicate_artifact(fields, *task_id)) co_return false;
    std::optional<pa::Artifact> artifact = _create_a2a_artifact(fields);
    if (!artifact) co_return false;

    rt::Map metadata;
    // Works on a copy, so the time added next doesn't reach the payload. Metadata of a wrong type
    // never gets this far, since building the part has already failed on it.
    if (const rt::Value own = fields.get("metadata"); own.is_map()) metadata = own.as_map();
    if (with_task) _apply_cumulative_time(*task_id, &metadata);
    sent = co_await _send_artifact_to_client(std::move(*artifact), updater, std::move(metadata));
    // Recorded only once it went out, so a payload that failed can be sent again.
    if (sent && with_task) _processed_artifacts[*task_id].insert(artifact_hash(fields));
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  if (failure) {
    log_with_trace("Failed to process artifact payload: " + rt::error_text(failure), failure);
    co_return false;
  }
  co_return sent;
}

}  // namespace ornil_agents::a2a::server
