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

#include "tests/fakes/provider_fake.hpp"

namespace ornil::fakes {

class FakeAnthropicServer final : public ProviderFakeServer {
 public:
  explicit FakeAnthropicServer(boost::asio::any_io_executor executor, rt::HttpServerOptions options = {});

 private:
  boost::asio::awaitable<void> messages(const rt::HttpServerRequest& request, rt::ResponseWriter& writer);

  rt::Value error_body(int status, const std::string& message) const override;
  std::string json_content_type() const override { return "application/json"; }
  std::string error_event(int status, const std::string& message) const override;
  rt::Value whole_answer(const ScriptedReply& reply, const rt::Value& model,
                         const ScriptedUsage& usage) const override;
  std::vector<std::string> streamed_answer(const ScriptedReply& reply, const rt::Value& model,
                                           const ScriptedUsage& usage) const override;
};

}  // namespace ornil::fakes
