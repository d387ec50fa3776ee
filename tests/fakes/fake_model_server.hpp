// A scripted OpenAI-compatible model server on loopback, for tests and as the demo's offline model.
//
//   FakeModelServer server(io.get_executor());
//   server.start();
//   server.push(ScriptedReply::text("Hello!"));          // answers the next chat completion
//   server.push(ScriptedReply::error(429, "slow down"));
//   ... client calls server.base_url() + "/chat/completions" ...
//   server.requests()[0].body.get("messages")
//
// Routes: POST /v1/chat/completions, and the same at Azure OpenAI's
// /openai/deployments/{deployment}/chat/completions (streamed as server-sent events when the body says
// "stream": true, with a usage chunk when "stream_options": {"include_usage": true}) and GET /v1/models, in
// the OpenAI wire format. A reply comes from the queue first, then from the script's rules; with
// neither, the answer is a 500 error naming the request. Every request is recorded.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/http/server.hpp"
#include "runtime/value/value.hpp"
#include "tests/fakes/fake_model_script.hpp"
#include "tests/fakes/provider_fake.hpp"

namespace ornil::fakes {

class FakeModelServer {
 public:
  explicit FakeModelServer(boost::asio::any_io_executor executor, rt::HttpServerOptions options = {});

  // Binds (port 0: any free one) and returns the port.
  std::uint16_t start();
  std::uint16_t port() const noexcept { return server_.port(); }
  // "http://<host>:<port>/v1", what an OpenAI client takes as its base URL.
  std::string base_url() const;
  boost::asio::awaitable<void> stop() { return server_.stop(); }

  // The queue and the records may be used from another thread than the server's loop.
  void push(ScriptedReply reply);
  std::size_t queued() const;
  void set_script(Script script);
  std::vector<RecordedRequest> requests() const;
  void clear_requests();

 private:
  boost::asio::awaitable<void> chat_completions(const rt::HttpServerRequest& request,
                                                rt::ResponseWriter& writer);
  boost::asio::awaitable<rt::HttpResponse> list_models(const rt::HttpServerRequest& request);
  std::optional<ScriptedReply> next_reply(const rt::Value& body);

  std::string host_;
  rt::HttpServer server_;
  ReplyQueue queue_;
  mutable std::mutex script_mutex_;
  Script script_;
};

}  // namespace ornil::fakes
