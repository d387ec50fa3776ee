// What the scripted fakes share: the queue of replies they answer from, the record of the requests
// they got, the scripted faults of the JSON services, and how a scripted reply is cut into streamed
// chunks and counted. ProviderFakeServer is the common part of the Anthropic and Google format
// servers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/http/server.hpp"
#include "runtime/http/url.hpp"
#include "runtime/value/value.hpp"
#include "tests/fakes/fake_model_script.hpp"

namespace ornil::fakes {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::string path;
  std::string query;  // still encoded, without the "?"
  rt::Headers headers;
  rt::Value body;  // the parsed JSON body; null when there is none or it is not JSON
  std::string raw_body;
};

// One queued answer: a scripted reply, or a streamed one that breaks off with an error event.
struct QueuedReply {
  ScriptedReply reply;
  // Streamed: after this many events of `reply` the stream carries an error event with this status
  // and message instead of the rest of the answer.
  std::optional<std::size_t> error_event_after;
  int error_status = 500;
  std::string error_message;
};

// The requests a fake got, in order. Guarded by a mutex, so a test may read it while the server's
// loop runs on another thread.
class RequestLog {
 public:
  // Records the request; returns its parsed JSON body (null when it is not JSON).
  rt::Value record(const rt::HttpServerRequest& request);
  std::vector<RecordedRequest> requests() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

// Guarded by a mutex, so a test may drive the server's loop on another thread.
class ReplyQueue {
 public:
  void push(QueuedReply reply);
  std::optional<QueuedReply> next();
  std::size_t queued() const;

  rt::Value record(const rt::HttpServerRequest& request) { return log_.record(request); }
  std::vector<RecordedRequest> requests() const { return log_.requests(); }
  void clear_requests() { log_.clear(); }

 private:
  mutable std::mutex mutex_;
  std::deque<QueuedReply> queue_;
  RequestLog log_;
};

// One scripted answer in place of a JSON service's own (the memory service, the connector platform).
struct ServiceFault {
  int status = 200;  // 0: the service's own answer, after the delay
  // The body as sent; empty with an error status: the service's error body of `message`.
  std::string body;
  std::string message = "Internal server error";
  std::chrono::milliseconds delay{0};  // before the answer goes out: a slow service

  static ServiceFault error(int status, std::string message = "Internal server error");
  // An answer with this JSON body.
  static ServiceFault json(const rt::Value& body, int status = 200);
  // A 200 whose body is these bytes (not JSON, or JSON of an unexpected shape).
  static ServiceFault raw(std::string body);
  // The service's own answer, this late.
  static ServiceFault slow(std::chrono::milliseconds delay);
};

// Answers a JSON service's request for which `fault` may have been picked: after the fault's delay,
// the fault (an error status without a body: {error_key: message}); with none, or one that only
// delays, the service's own answer, `own()`.
boost::asio::awaitable<void> send_service_answer(rt::ResponseWriter& writer,
                                                 std::optional<ServiceFault> fault,
                                                 std::string_view error_key,
                                                 const std::function<ServiceFault()>& own);

// Waits this long; a server that stops meanwhile only ends the wait early.
boost::asio::awaitable<void> pause_for(std::chrono::milliseconds time);

// Compact JSON with UTF-8 as it is, as the real servers send.
std::string wire_json(const rt::Value& value);

// The content as streamed: the reply's chunks, or word by word with the spaces kept.
std::vector<std::string> content_chunks(const ScriptedReply& reply);
// Tool arguments in chunks of at most 8 bytes (of an equal size past 8,192 of them), cut at
// code-point boundaries.
std::vector<std::string> argument_chunks(const std::string& arguments);

// Whitespace-separated words.
std::int64_t count_words(std::string_view text);
// The reply's usage, or by default `prompt_words` and the words of the answer's content and
// arguments, plus one per call.
ScriptedUsage usage_for(const ScriptedReply& reply, std::int64_t prompt_words);

// The reply a script's rules give a conversation of turns, each {"role", <content_key>: [blocks]}
// (Google's "contents" with "parts", Bedrock's "messages" with "content"): read on the "text" blocks
// of the last "user" turn that has any, on whether the last turn carries a block holding `tool_key`
// (a tool's result), on the newest such result's text, on the names of the tools the request
// offers, and on the system message: the "text" blocks of `system_blocks` (none when it has none).
std::optional<ScriptedReply> scripted_reply(const Script& script, const rt::Value& turns,
                                            const std::string& content_key, std::string_view tool_key,
                                            std::vector<std::string> offered_tools,
                                            const rt::Value& system_blocks);

// Tool-call arguments (JSON text) as a value; an object for text that does not parse to one.
rt::Value arguments_value(const std::string& arguments);

// Throwing this from a streaming handler after its head went out cuts the connection.
[[noreturn]] void drop_connection();

// Sends a whole JSON body with this status.
boost::asio::awaitable<void> send_json(rt::ResponseWriter& writer, int status, std::string_view content_type,
                                       const rt::Value& body);
// Sends a whole answer with status 200; with the reply's drop_after, its first half and then a cut.
boost::asio::awaitable<void> send_whole(rt::ResponseWriter& writer, std::string_view content_type,
                                        const rt::Value& body, const ScriptedReply& reply);
// Sends a streamed answer's formatted events with the reply's faults: event_delay before each one,
// a cut before event drop_after, and the event at repeat_event sent again and again for ever once it
// has gone out (until the client goes).
boost::asio::awaitable<void> send_events(rt::ResponseWriter& writer, const std::vector<std::string>& events,
                                         const ScriptedReply& reply);
// Sends the reply's raw body as it is, when it has one (ScriptedReply::raw); returns whether it did.
boost::asio::awaitable<bool> send_raw(rt::ResponseWriter& writer, const ScriptedReply& reply);

// A server in one provider's wire format, answering from a queue; with an empty queue, a 500 error.
class ProviderFakeServer {
 public:
  std::uint16_t start() { return server_.start(); }
  // "http://127.0.0.1:<port>", the base URL the invoker takes.
  std::string base_url() const { return rt::http_origin(host_, server_.port()); }
  boost::asio::awaitable<void> stop() { return server_.stop(std::chrono::milliseconds(100)); }

  // Answers the next request. Text content is streamed word by word unless the reply gives chunks;
  // tool arguments in 8-byte chunks (argument_chunks). An error reply (ScriptedReply::error) answers with its status
  // and the format's error body; drop_after cuts the connection after that many events (a plain
  // answer: after half its body); repeat_event and event_delay as send_events says.
  void push(ScriptedReply reply) { queue_.push(QueuedReply{std::move(reply), std::nullopt, 500, {}}); }
  // Streamed: the first `after` events of `reply`, then an error event with this status.
  void push_stream_error(ScriptedReply reply, std::size_t after, int status, std::string message) {
    queue_.push(QueuedReply{std::move(reply), after, status, std::move(message)});
  }
  // A 200 reply with this body as it is (for replies the client cannot read).
  void push_raw(std::string body, std::string content_type = "application/json") {
    push(ScriptedReply::raw(std::move(body), std::move(content_type)));
  }
  std::size_t queued() const { return queue_.queued(); }

  void require_api_key(std::string key) { api_key_ = std::move(key); }
  std::vector<RecordedRequest> requests() const { return queue_.requests(); }

 protected:
  ProviderFakeServer(boost::asio::any_io_executor executor, rt::HttpServerOptions options);
  virtual ~ProviderFakeServer() = default;

  // The format's own parts.
  virtual rt::Value error_body(int status, const std::string& message) const = 0;
  virtual std::string json_content_type() const = 0;
  // One formatted event carrying an error.
  virtual std::string error_event(int status, const std::string& message) const = 0;
  // A plain answer's body and a streamed one's formatted events, for a reply without faults.
  virtual rt::Value whole_answer(const ScriptedReply& reply, const rt::Value& model,
                                 const ScriptedUsage& usage) const = 0;
  virtual std::vector<std::string> streamed_answer(const ScriptedReply& reply, const rt::Value& model,
                                                   const ScriptedUsage& usage) const = 0;
  // The answer to a request when the queue is empty: a format with scripts picks one by the request.
  virtual std::optional<ScriptedReply> unqueued_reply(const rt::Value&) const { return std::nullopt; }

  rt::HttpServer& http() noexcept { return server_; }
  // Records the request; returns its parsed JSON body.
  rt::Value record(const rt::HttpServerRequest& request) { return queue_.record(request); }
  // Whether the request carries the key required_api_key asked for (any, when none was asked).
  bool key_accepted(const rt::HttpServerRequest& request, std::string_view header) const;
  boost::asio::awaitable<void> send_error(rt::ResponseWriter& writer, int status, std::string_view message);
  // Answers with the next queued reply (else unqueued_reply's): its raw body, its error status, or the answer, whole or
  // streamed, with the reply's faults.
  boost::asio::awaitable<void> answer(rt::ResponseWriter& writer, const rt::Value& request_body,
                                      const rt::Value& model, bool streamed,
                                      std::string_view empty_queue_message);

 private:
  std::string host_;
  rt::HttpServer server_;
  ReplyQueue queue_;
  std::string api_key_;
};

}  // namespace ornil::fakes
