// The inside of one A2A exchange of A2AConnector: its per-exchange state, and the steps that turn
// each streamed reply into a response map. Each step has its own file:
//   records.cpp        ArtifactInfo, StreamingConfig, responses, the exchange's HTTP settings
//   stream.cpp         the request, the stream loop, the dispatch, per-response processing
//   fold.cpp           asend_to_agent and send_to_agent
//   status.cpp         status updates and tool activity
//   artifacts.cpp      artifact updates and their assembly
//   tasks.cpp          whole tasks and messages
//   normalisation.cpp  enumeration members in metadata to their values, and the metadata cache
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ornil_agents/utils/a2a_connector.hpp"
#include "ornil_agents/utils/metadata_time_tracker.hpp"
#include "platform/a2a/types/events.hpp"
#include "platform/a2a/types/params.hpp"
#include "platform/inference/provider_http.hpp"
#include "runtime/http/client.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::utils::a2a_connector {

namespace rt = ornil::rt;
namespace a2a = ornil::a2a;

rt::logging::Logger& logger();

// ---- records and responses (records.cpp) ----

// {"status": "error", "task_state": task_state, "content": message}.
rt::Map error_response(std::string message, std::string task_state = "failed");
bool is_error(const rt::Map& response);

// The "max_answer_size" keyword: a positive integer, DEFAULT_MAX_ANSWER_SIZE when absent or None;
// ValueError naming it otherwise.
std::size_t exchange_max_answer_size(const rt::Map& kwargs);

// The exchange's HTTP client settings from "http_kwargs" (null or empty: the defaults):
// DEFAULT_TIMEOUT for connecting and for every read unless "timeout" is given; None for no bound.
// ValueError for a timeout that is zero, negative or not a number, TypeError for an unknown setting.
rt::HttpClientOptions exchange_http_options(const std::optional<rt::Map>& http_kwargs);

// The error text with the user-info of `url` (the "user:password@" part) taken out wherever it shows.
std::string without_user_info(std::string text, const std::string& url);

// ---- the per-exchange state ----

// One artifact as its updates built it, by artifactId.
struct AssembledArtifact {
  std::string artifact_id;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::string content_type;  // "text" or "file"
  // A text artifact's whole text; a file artifact's description line. Appends extend it in place;
  // a replacement makes a new one, so a reader holding the earlier one with its length keeps
  // what it saw without a copy.
  std::shared_ptr<std::string> text = std::make_shared<std::string>();
  std::optional<std::string> mime_type;
  std::optional<std::string> file_name;
  std::optional<std::string> file_data;
  std::optional<std::string> file_uri;
  bool complete = false;  // its last chunk came
  bool listed = true;     // "final_response" is answered but never listed with the others
  rt::Value info;         // its ArtifactInfo dump, rebuilt when a field of it changes
};

struct ExchangeState {
  // Artifacts in order of first arrival, and where each id sits.
  std::vector<AssembledArtifact> artifacts;
  std::unordered_map<std::string, std::size_t> artifact_index;
  // What the artifacts keep, and what the stream sends in all, each against "max_answer_size": a
  // stream that never stops adding to them, or that sends only replies that show nothing (status
  // updates without text), fails there instead of filling memory or reading for ever.
  ornil_inference::AnswerBound kept{A2AConnector::DEFAULT_MAX_ANSWER_SIZE};
  rt::StreamBound sent{A2AConnector::DEFAULT_MAX_ANSWER_SIZE, "max_answer_size"};

  MetadataTimeTracker time_tracker;
  // The metadata hash of the last metadata normalised anew, and its normalised map: the only
  // cache entry ever read.
  std::optional<std::string> metadata_hash;
  rt::Value normalised_metadata;

  // Set by the handler of the response about to be yielded, for the fold.
  std::optional<std::size_t> response_artifact;  // an artifact response's artifact
  bool response_terminal = false;                // a response that ends the remote task
  bool response_closing = false;                 // ...with no word of its own (no content)

  // Whether the stream yields a closing response. A caller's stream does not (the status says
  // nothing to show); the fold takes the task's end from it.
  bool yield_closing = false;

  // The ArtifactInfo dumps of the listed artifacts, in order.
  rt::List listed_artifact_infos() const;
};

// ---- the stream (stream.cpp) ----

rt::AsyncStream<rt::Map> exchange_stream(a2a::AgentCard agent_card, rt::Value message, rt::Map kwargs,
                                         std::shared_ptr<ExchangeState> state);

// The request's parameters: the message as one text part, fresh messageId, "taskId"/"contextId"
// when non-empty, the message's metadata {"delegation_depth": <the next depth>} when sent from a
// delegated run (delegation_depth.hpp) and "delegation_budget": `delegation_budget` when given (the
// remote run's share, delegation_budget.hpp), the "metadata" keyword ({} when absent).
// ValidationError for values the protocol refuses.
a2a::MessageSendParams streaming_request_params(const rt::Value& message, const rt::Map& kwargs,
                                                std::optional<std::int64_t> delegation_budget = std::nullopt);

// The text a message goes out as.
std::string message_text(const rt::Value& message);

// One reply's result to its response, or none.
std::optional<rt::Map> process_event(const a2a::Event& event, ExchangeState& state);

// ---- status updates (status.cpp) ----

std::optional<rt::Map> handle_status_update(const a2a::TaskStatusUpdateEvent& event, ExchangeState& state);

// Texts of one tool output, as tool activity shows them.
std::vector<std::string> extract_tool_outputs(const rt::List& tool_calls);
std::string format_tool_output(const rt::Value& output, const std::string& tool_name);

// ---- artifact updates (artifacts.cpp) ----

std::optional<rt::Map> handle_artifact_update(const a2a::TaskArtifactUpdateEvent& event,
                                              ExchangeState& state);

// The artifact's hash: SHA-256 of its canonical text, e.g. for a text artifact
// [('content', 'abc'), ('content_type', 'text'), ('id', 'a1'), ('mime_type', None), ('name', 'notes')].
std::string artifact_hash(const std::string& artifact_id, const std::optional<std::string>& name,
                          const std::string& content_type, const std::optional<std::string>& mime_type,
                          const std::optional<std::string>& text_content);

// ---- tasks and messages (tasks.cpp) ----

std::optional<rt::Map> handle_task(const a2a::Task& task, ExchangeState& state);
std::optional<rt::Map> handle_message(const a2a::Message& message);

// The listed artifacts first, then those of `more` whose "artifact_id" none before had.
rt::List merge_artifacts_by_id(const rt::List& first, const rt::List& more);

// ---- terminal states (status.cpp) ----

// The error response of a task that failed, was rejected or canceled: "Remote agent task <state>:
// <texts>", or without texts "Remote agent task <state>".
bool is_failure_state(a2a::TaskState state);
rt::Map remote_failure_response(a2a::TaskState state, const std::vector<std::string>& texts);
// The generic sentence a server closes a task with counts as no content.
std::string final_content(const std::vector<std::string>& texts);

// ---- normalisation (normalisation.cpp) ----

// A shallow copy of the response whose "metadata" holds no enumeration member at any depth (each
// replaced by its value text). Metadata that hashes as the previous one gets the very map
// normalised for it; other metadata is normalised anew and becomes the cached entry.
rt::Map normalise_metadata(const rt::Map& response, ExchangeState& state);
rt::Value normalise_value(const rt::Value& value);
// SHA-256 of the JSON text of the key-sorted top-level entries: typed, so 1 and "1" differ.
std::string metadata_hash(const rt::Map& metadata);

}  // namespace ornil_agents::utils::a2a_connector
