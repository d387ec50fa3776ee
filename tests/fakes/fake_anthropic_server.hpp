// A scripted server in the Anthropic messages wire format, on loopback, for the invoker tests.
//
//   FakeAnthropicServer server(executor);
//   server.start();
//   server.push(ScriptedReply::text("Hello!"));
//   ... invoker with credentials {"api_key": K, "base_url": server.base_url()} ...
//   server.requests()[0].body.get("messages")
//
// Route: POST /v1/messages, answered with a message object, or with its server-sent events when the
// body says "stream": true (message_start, content_block_start / ping / content_block_delta /
// content_block_stop per block, message_delta, message_stop). Replies come from the queue; with
// none, a 500 api_error. A request without "anthropic-version" gets a 400; with require_api_key, one
// whose "x-api-key" differs gets a 401 authentication_error.
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/http_server.hpp"
#include "tests/fakes/provider_fake.hpp"

namespace ornil::fakes {

class FakeAnthropicServer {
 public:
  explicit FakeAnthropicServer(boost::asio::any_io_executor executor, rt::HttpServerOptions options = {});

  std::uint16_t start() { return server_.start(); }
  // "http://127.0.0.1:<port>", the base URL the invoker takes.
  std::string base_url() const;
  boost::asio::awaitable<void> stop() { return server_.stop(std::chrono::milliseconds(100)); }

  // Answers the next request. Text content is streamed word by word unless the reply gives pieces;
  // tool arguments in 8-byte pieces. An error reply (ScriptedReply::error) answers with its status
  // and an Anthropic error body; drop_after cuts the connection after that many events (a plain
  // answer: after half its body).
  void push(ScriptedReply reply) {
    ProviderReply queued;
    queued.reply = std::move(reply);
    queue_.push(std::move(queued));
  }
  // Streamed: the first `after` events of `reply`, then an error event of the type that `status` stands for.
  void push_stream_error(ScriptedReply reply, std::size_t after, int status, std::string message);
  // A 200 reply with this body as it is (for replies the client cannot read).
  void push_raw(std::string body, std::string content_type = "application/json");
  std::size_t queued() const { return queue_.queued(); }

  void require_api_key(std::string key) { api_key_ = std::move(key); }
  std::vector<ProviderRequest> requests() const { return queue_.requests(); }

 private:
  boost::asio::awaitable<void> messages(const rt::HttpServerRequest& request, rt::ResponseWriter& writer);

  std::string host_;
  rt::HttpServer server_;
  ReplyQueue queue_;
  std::string api_key_;
};

}  // namespace ornil::fakes
