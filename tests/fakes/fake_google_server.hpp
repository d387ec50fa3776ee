// A scripted server in the Google generative-language wire format, on loopback, for the invoker
// tests.
//
//   FakeGoogleServer server(executor);
//   server.start();
//   server.push(ScriptedReply::text("Hello!"));
//   ... invoker with credentials {"api_key": K, "base_url": server.base_url()} ...
//
// Routes: POST /v1beta/models/{model}:generateContent, answered with a GenerateContentResponse
// (candidates[0].content.parts, finishReason, usageMetadata), and
// POST /v1beta/models/{model}:streamGenerateContent?alt=sse, answered with one "data:" event per
// chunk (a chunk per text piece, one with the function calls, the last with finishReason and the
// usage). Google has no call ids, so the scripted calls' ids are not sent. Replies come from the
// queue; with none, a 500 INTERNAL error. With require_api_key, a request whose "x-goog-api-key"
// differs gets a 400 INVALID_ARGUMENT, as the API answers a bad key.
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/http_server.hpp"
#include "tests/fakes/provider_fake.hpp"

namespace ornil::fakes {

class FakeGoogleServer {
 public:
  explicit FakeGoogleServer(boost::asio::any_io_executor executor, rt::HttpServerOptions options = {});

  std::uint16_t start() { return server_.start(); }
  // "http://127.0.0.1:<port>", the base URL the invoker takes.
  std::string base_url() const;
  boost::asio::awaitable<void> stop() { return server_.stop(std::chrono::milliseconds(100)); }

  // Answers the next request (see FakeAnthropicServer::push for errors and drop_after). The
  // finish reason is "STOP" unless the reply gives one.
  void push(ScriptedReply reply) {
    ProviderReply queued;
    queued.reply = std::move(reply);
    queue_.push(std::move(queued));
  }
  // Streamed: the first `after` chunks of `reply`, then a chunk carrying an error object with this status.
  void push_stream_error(ScriptedReply reply, std::size_t after, int status, std::string message);
  // A 200 reply with this body as it is.
  void push_raw(std::string body, std::string content_type = "application/json");
  std::size_t queued() const { return queue_.queued(); }

  void require_api_key(std::string key) { api_key_ = std::move(key); }
  std::vector<ProviderRequest> requests() const { return queue_.requests(); }

 private:
  boost::asio::awaitable<void> generate(const rt::HttpServerRequest& request, rt::ResponseWriter& writer);

  std::string host_;
  rt::HttpServer server_;
  ReplyQueue queue_;
  std::string api_key_;
};

}  // namespace ornil::fakes
