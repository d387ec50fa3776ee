// The client side of talking to a remote A2A agent: one query sent as one streaming request, every
// streamed reply turned into one flat response map at once.
//
//   a2a::AgentCard card = co_await a2a::fetch_agent_card("http://127.0.0.1:9999");
//   auto replies = A2AConnector::astream_to_agent(card, "What is 6 x 7?");
//   while (auto reply = co_await replies.next()) show((*reply)["content"]);   // each as it comes
//   rt::Map answer = co_await A2AConnector::asend_to_agent(card, "What is 6 x 7?");  // folded
//   rt::Map shown = co_await A2AConnector::asend_to_agent(card, "What is 6 x 7?", kwargs, show);  // both
//   rt::Map same = A2AConnector::send_to_agent(card, "What is 6 x 7?");   // from blocking code
//
// Keyword map (the last argument of all three): "http_kwargs" (settings of the exchange's HTTP
// client: "timeout" in seconds or None, "trust_env", "follow_redirects"), "task_id" and
// "context_id" (to continue a task), "metadata" (the request's metadata, {} when absent),
// "max_answer_size" (bytes, DEFAULT_MAX_ANSWER_SIZE when absent). Other keys have no effect.
//
// Time-out and size: every wait (connecting, the response head, the silence between two pieces of
// the stream) is bounded by DEFAULT_TIMEOUT unless "http_kwargs" "timeout" says otherwise (None: no
// bound). A stream that keeps sending is never cut for its time, but what it sends in all, every
// reply counted whether it shows or not, and what its artifacts keep are each bounded by
// "max_answer_size": past it, the error response "a streamed reply sent more than max_answer_size
// (67108864 bytes)" or "the answer is larger than max_answer_size (67108864 bytes)".
//
// Responses: "status" "success" with "task_state", "content", "task_id", "context_id", "final" and,
// by kind, "timestamp", "metadata" and "artifacts" (ArtifactInfo maps); or an error response of
// three keys, "status" "error", "task_state" and "content" (the failure's text), after which the
// stream ends. A remote task that fails, is rejected or canceled ends as such an error response; a
// JSON-RPC error reply as "JSON-RPC error <code>: <message>". A status that ends the task with no
// text of its own (none, or the generic "Task completed successfully.") yields nothing; the fold
// still takes the task's end from it. Failures are answered, never raised;
// cancellation and closing a stream early pass through, and the HTTP exchange ends with the stream.
//
// Sent from a delegated run, the message's metadata carries the remote run's "delegation_depth"
// (delegation_depth.hpp); from a run with a budget of delegations, the exchange spends one and the
// remote run's share from it first (delegation_budget.hpp), and a run whose budget is spent gets the
// error response "Delegation refused: this request's budget of 42 delegations is spent
// (max_delegations 256)", nothing sent.
//
// Artifacts are assembled by artifactId: an update with `append` adds its parts to the artifact,
// any other replaces it. A streamed artifact response carries the update's own text (a delta) as
// "content" and the assembled artifact under "artifacts"; the fold reads whole texts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/a2a/types/agent_card.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/async/stream.hpp"
#include "runtime/value/record.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::utils {

// Structured artifact information for A2A communication. Responses carry its full model_dump():
// all eleven keys, nulls and false included.
struct ArtifactInfo : ornil::rt::Record<ArtifactInfo> {
  std::optional<std::string> artifact_id;
  std::optional<std::string> name;
  std::optional<std::string> content_type;  // "text" or "file" for a streamed artifact
  std::optional<std::string> mime_type;
  std::optional<std::string> file_name;
  bool has_file_data = false;
  bool has_file_uri = false;
  std::optional<std::string> file_data;  // base64 text, as the file part carried it
  std::optional<std::string> file_uri;
  std::optional<std::string> description;
  std::optional<std::int64_t> parts;  // the part count of an artifact taken from a whole task

  static void describe(ornil::rt::FieldTable& f);
};

// Configuration for A2A streaming operations: the settings of the exchange's HTTP client.
struct StreamingConfig : ornil::rt::Record<StreamingConfig> {
  std::optional<ornil::rt::Map> http_kwargs;

  static void describe(ornil::rt::FieldTable& f);
};

// Static operations only. Each call is one exchange with state of its own, so any number may run
// at once, on one loop or several.
class A2AConnector {
 public:
  A2AConnector() = delete;

  // A final metadata "time" below this in absolute value counts as missing.
  static constexpr double FLOAT_EPSILON = 1e-10;
  // Seconds, for every wait of an exchange unless "http_kwargs" "timeout" replaces it.
  static constexpr double DEFAULT_TIMEOUT = 360.0;
  // Bytes: what an exchange's stream may send in all, and what its artifacts may keep, unless
  // "max_answer_size" replaces it; as much as a whole reply body may hold (rt::kDefaultMaxBodySize).
  static constexpr std::int64_t DEFAULT_MAX_ANSWER_SIZE = 64 * 1024 * 1024;

  // The message is sent as text: a text as it is, any other value as its JSON text (", " and ": "
  // separators, ASCII escapes). Nothing is sent before the first next(); each response is yielded
  // before the next reply is read.
  static ornil::rt::AsyncStream<ornil::rt::Map> astream_to_agent(ornil::a2a::AgentCard agent_card,
                                                                 ornil::rt::Value message);
  static ornil::rt::AsyncStream<ornil::rt::Map> astream_to_agent(ornil::a2a::AgentCard agent_card,
                                                                 ornil::rt::Value message,
                                                                 ornil::rt::Map kwargs);

  // The stream folded into one final response: "status", "task_state", "content", "task_id",
  // "context_id", "final", then "artifacts" and "metadata" as they came. "content" is the last
  // non-empty content, an artifact counting with its whole assembled text; "task_state" and
  // "final" come from the terminal event when one came (else from the last response); "artifacts",
  // once a response was final, are the assembled artifacts merged with a final task's by id. The
  // first error response is returned as it is (the rest unread); no response at all gives the error
  // "No response received".
  static ornil::rt::Awaitable<ornil::rt::Map> asend_to_agent(ornil::a2a::AgentCard agent_card,
                                                             ornil::rt::Value message);
  static ornil::rt::Awaitable<ornil::rt::Map> asend_to_agent(ornil::a2a::AgentCard agent_card,
                                                             ornil::rt::Value message, ornil::rt::Map kwargs);

  // Sees each response of an exchange as it comes.
  using ResponseObserver = std::function<void(const ornil::rt::Map& response)>;
  // asend_to_agent, `on_response` (when set) given each response as it comes, before it is folded:
  // exactly the responses astream_to_agent would yield for the exchange (an error it raises ends
  // the exchange as an error response). One exchange shown as it streams and folded at its end,
  // rather than two that run the remote agent twice.
  static ornil::rt::Awaitable<ornil::rt::Map> asend_to_agent(ornil::a2a::AgentCard agent_card,
                                                             ornil::rt::Value message, ornil::rt::Map kwargs,
                                                             ResponseObserver on_response);

  // asend_to_agent to its end for blocking code: on a loop of its own on this thread, or, when a
  // loop runs on this thread, on a worker thread with a loop of its own while this thread waits.
  // Called on a loop thread it therefore holds that loop for the whole exchange: asynchronous code
  // awaits asend_to_agent instead (the framework runs blocking tool bodies on the worker pool).
  static ornil::rt::Map send_to_agent(const ornil::a2a::AgentCard& agent_card, ornil::rt::Value message,
                                      ornil::rt::Map kwargs = {});
};

}  // namespace ornil_agents::utils
