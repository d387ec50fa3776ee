// What the fakes of the Anthropic and Google wire formats share: the queue of replies they answer
// from, the record of the requests they got, and how a scripted reply is cut into streamed pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/http_server.hpp"
#include "runtime/value.hpp"
#include "tests/fakes/fake_model_script.hpp"

namespace ornil::fakes {

struct ProviderRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::string path;
  std::string query;
  rt::Headers headers;
  rt::Value body;  // the parsed JSON body; null when there is none or it is not JSON
  std::string raw_body;
};

// One queued answer: a scripted reply, or a fault of the kinds a provider shows.
struct ProviderReply {
  ScriptedReply reply;
  // Streamed: after this many events of `reply` the stream carries an error event with this status
  // and message instead of the rest of the answer.
  std::optional<std::size_t> error_event_after;
  int error_status = 500;
  std::string error_message;
  // Sent as the whole body with status 200 and this content type, in place of a formed reply.
  std::optional<std::string> raw_body;
  std::string raw_content_type = "application/json";
};

// Guarded by a mutex, so a test may drive the server's loop on another thread.
class ReplyQueue {
 public:
  void push(ProviderReply reply);
  std::optional<ProviderReply> next();
  std::size_t queued() const;

  // Records the request; returns its parsed JSON body (null when it is not JSON).
  rt::Value record(const rt::HttpServerRequest& request);
  std::vector<ProviderRequest> requests() const;
  void clear_requests();

 private:
  mutable std::mutex mutex_;
  std::deque<ProviderReply> queue_;
  std::vector<ProviderRequest> requests_;
};

std::string wire_json(const rt::Value& value);

// The content as streamed: the reply's pieces, or word by word with the spaces kept.
std::vector<std::string> content_pieces(const ScriptedReply& reply);
// Tool arguments in pieces of at most 8 bytes, cut at code-point boundaries.
std::vector<std::string> argument_pieces(const std::string& arguments);

// The reply's usage, or by default the whitespace-separated words of every "text" entry of the
// request body (prompt) and of the answer's content and arguments, plus one per call (completion).
ScriptedUsage usage_for(const ScriptedReply& reply, const rt::Value& request_body);

// Tool-call arguments (JSON text) as a value; an object for text that does not parse to one.
rt::Value arguments_value(const std::string& arguments);

// Throwing this from a streaming handler after its head went out cuts the connection.
[[noreturn]] void drop_connection();

}  // namespace ornil::fakes
