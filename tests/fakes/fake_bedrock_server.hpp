// A scripted server in AWS Bedrock's Converse wire format, on loopback, for the Bedrock invoker's
// tests and for programs run offline (fake_bedrock_server).
//
//   FakeBedrockServer server(executor);
//   server.start();
//   server.push(ScriptedReply::text("Hello!"));
//   ... invoker with credentials {"access_key_id", "secret_access_key", "base_url": server.base_url()} ...
//
// Route: POST /model/{model id}/converse, answered with a ConverseResponse: output.message
// (role "assistant", content of a "text" block and "toolUse" blocks), stopReason ("tool_use" with
// tool calls, else "end_turn", unless the reply says otherwise), usage (inputTokens, outputTokens,
// totalTokens) and metrics. Replies come from the queue, then from the script's rules
// (set_script), read on the text blocks of the last "user" turn that has any and on whether the
// last turn carries toolResult blocks ("after_tool"); with neither, a 500. Errors answer with the
// status and {"message": ...} as the service does (429 is a ThrottlingException). The fake checks
// no signature: tests put the verifying front of tests/peers before it. A request without a
// Signature V4 Authorization header gets a 403, as the service answers one, and with
// require_access_key, a key id other than that one gets a 403 UnrecognizedClientException.
#pragma once

#include <mutex>

#include "tests/fakes/provider_fake.hpp"

namespace ornil::fakes {

class FakeBedrockServer final : public ProviderFakeServer {
 public:
  explicit FakeBedrockServer(boost::asio::any_io_executor executor, rt::HttpServerOptions options = {});

  void set_script(Script script);
  void require_access_key(std::string access_key_id);

 private:
  boost::asio::awaitable<void> converse(const rt::HttpServerRequest& request, rt::ResponseWriter& writer);

  std::optional<ScriptedReply> unqueued_reply(const rt::Value& body) const override;
  rt::Value error_body(int status, const std::string& message) const override;
  std::string json_content_type() const override { return "application/json"; }
  std::string error_event(int status, const std::string& message) const override;
  rt::Value whole_answer(const ScriptedReply& reply, const rt::Value& model,
                         const ScriptedUsage& usage) const override;
  std::vector<std::string> streamed_answer(const ScriptedReply& reply, const rt::Value& model,
                                           const ScriptedUsage& usage) const override;

  mutable std::mutex mutex_;
  Script script_;
  std::string access_key_id_;
};

}  // namespace ornil::fakes
