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
// chunk (a chunk per content chunk, one with the function calls, the last with finishReason and the
// usage). Google has no call ids, so the scripted calls' ids are not sent. Replies come from the
// queue, then from the script's rules (set_script), read on the request's last user text (the text
// parts of the last "user" entry that has any), on whether its last entry carries function
// responses ("after_tool"), on the newest entry's function responses ("tool_result_contains": the text of
// each {"result": text} response, else the response's compact JSON) and on the functions it declares
// ("offers_tool") and on its systemInstruction's text ("system_contains"); with neither, a 500
// INTERNAL error. With require_api_key, a request whose
// "x-goog-api-key" differs gets a 400 INVALID_ARGUMENT, as the API answers a bad key.
//
// Vertex AI's path answers the same: POST
// /v1/projects/{project}/locations/{location}/publishers/google/models/{model}:generateContent (and
// :streamGenerateContent?alt=sse), with "Authorization: Bearer <token>" required: a request
// without one, or one require_bearer's check refuses, gets a 401 UNAUTHENTICATED.
#pragma once

#include <mutex>

#include "tests/fakes/provider_fake.hpp"

namespace ornil::fakes {

// The finish reason is "STOP" unless the reply gives one.
class FakeGoogleServer final : public ProviderFakeServer {
 public:
  explicit FakeGoogleServer(boost::asio::any_io_executor executor, rt::HttpServerOptions options = {});

  // Rules for the requests the queue does not answer, so concurrent callers each get their own reply.
  void set_script(Script script);
  // Which bearer tokens Vertex AI's path takes (any, when none is set); called on the server's loop.
  void require_bearer(std::function<bool(const std::string&)> accepted);

 private:
  boost::asio::awaitable<void> generate(const rt::HttpServerRequest& request, rt::ResponseWriter& writer);
  boost::asio::awaitable<void> generate_on_vertex(const rt::HttpServerRequest& request,
                                                  rt::ResponseWriter& writer);

  std::optional<ScriptedReply> unqueued_reply(const rt::Value& body) const override;
  rt::Value error_body(int status, const std::string& message) const override;
  std::string json_content_type() const override { return "application/json; charset=UTF-8"; }
  std::string error_event(int status, const std::string& message) const override;
  rt::Value whole_answer(const ScriptedReply& reply, const rt::Value& model,
                         const ScriptedUsage& usage) const override;
  std::vector<std::string> streamed_answer(const ScriptedReply& reply, const rt::Value& model,
                                           const ScriptedUsage& usage) const override;

  mutable std::mutex script_mutex_;
  Script script_;
  std::function<bool(const std::string&)> bearer_accepted_;
};

}  // namespace ornil::fakes
