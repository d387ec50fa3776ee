/*
 * Plays the Converse call for a client under test: the route's coroutine records the request,
 * checks the signing key id and the body's shape, and passes it to the inherited answer(). Rules
 * set by set_script supply replies through unqueued_reply, and the remaining overrides shape
 * answers and errors. The script and the required key id may change while requests run, so both
 * are read and written under one mutex, which is never held across a co_await.
 */
#include "tests/fakes/fake_bedrock_server.hpp"

namespace ornil::fakes {

namespace asio = boost::asio;

namespace {

// The key id of a Signature V4 Authorization header, or none.
std::optional<std::string> signing_key_id(const rt::HttpServerRequest& request) {
  // A missing header becomes an empty string, which fails the prefix test and so ends as none. For
  // "AWS4-HMAC-SHA256 Credential=KEY1/..." the prefix is 28 characters long, the search for the
  // slash starts there, and the result is "KEY1". The rest of the header is not read.
  const std::string auth = request.headers.get("Authorization").value_or("");
  constexpr std::string_view prefix = "AWS4-HMAC-SHA256 Credential=";
  if (!auth.starts_with(prefix)) return std::nullopt;
  const std::size_t slash = auth.find('/', prefix.size());
  if (slash == std::string::npos) return std::nullopt;
  return auth.substr(prefix.size(), slash - prefix.size());
}

// The names of the tools of the request's "toolConfig".
std::vector<std::string> converse_tool_names(const rt::Value& body) {
  // Keeps the request's order. Entries without a text name under "toolSpec" are skipped, and a
  // request without a tool list yields no names.
  std::vector<std::string> names;
  const rt::Value tools = body.get("toolConfig").get("tools");
  if (!tools.is_list()) return names;
  for (const rt::Value& tool : tools.as_list())
    if (const rt::Value name = tool.get("toolSpec").get("name"); name.is_text())
      names.push_back(name.as_text());
  return names;
}

}  // namespace

FakeBedrockServer::FakeBedrockServer(asio::any_io_executor executor, rt::HttpServerOptions options)
    : ProviderFakeServer(std::move(executor), options) {
  // The model is part of the path, so converse() takes it from there and not from the body.
  http().route_stream(
      "POST", "/model/{model}/converse",
      [this](const rt::HttpServerRequest& r, rt::ResponseWriter& w) { return converse(r, w); });
}

void FakeBedrockServer::set_script(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

// An empty id, which is also the initial state, turns the comparison off; a Signature V4 header is
// still needed then.
void FakeBedrockServer::require_access_key(std::string access_key_id) {
  std::lock_guard lock(mutex_);
  access_key_id_ = std::move(access_key_id);
}

std::optional<ScriptedReply> FakeBedrockServer::unqueued_reply(const rt::Value& body) const {
  // The lock spans the whole evaluation because the rules are read in place, not copied. The mutex
  // is not recursive, so no caller may hold it.
  std::lock_guard lock(mutex_);
  return scripted_reply(script_, body.get("messages"), "content", "toolResult", converse_tool_names(body),
                        body.get("system"));
}

// The format has no error kind in its body; the status reaches the client through the HTTP
// response alone.
rt::Value FakeBedrockServer::error_body(int status, const std::string& message) const {
  (void)status;
  return rt::make_map({{"message", message}});
}

std::string FakeBedrockServer::error_event(int status, const std::string& message) const {
  return wire_json(error_body(status, message));
}

// The model parameter is unnamed because this response format does not mention the model.
rt::Value FakeBedrockServer::whole_answer(const ScriptedReply& reply, const rt::Value&,
                                          const ScriptedUsage& usage) const {
  rt::List content;
  // Blocks have no "type" field: the single key, "text" or "toolUse", tells the kind.
  if (!reply.content.empty()) content.push_back(rt::make_map({{"text", reply.content}}));
  for (const ScriptedToolCall& call : reply.tool_calls)
    content.push_back(rt::make_map(
        {{"toolUse",
          rt::make_map(
              {{"toolUseId", call.id}, {"name", call.name}, {"input", arguments_value(call.arguments)}})}}));
  // A scripted finish_reason overrides the value derived from the tool calls.
  const std::string stop = reply.finish_reason.value_or(reply.tool_calls.empty() ? "end_turn" : "tool_use");
  // The total is computed, so it agrees with its parts: 12 prompt and 5 completion tokens give 17.
  // The latency is a constant, which keeps answers repeatable.
  return rt::make_map(
      {{"output", rt::make_map({{"message", rt::make_map({{"role", "assistant"},
                                                          {"content", rt::Value(std::move(content))}})}})},
       {"stopReason", stop},
       {"usage", rt::make_map({{"inputTokens", usage.prompt_tokens},
                               {"outputTokens", usage.completion_tokens},
                               {"totalTokens", usage.prompt_tokens + usage.completion_tokens}})},
       {"metrics", rt::make_map({{"latencyMs", 1}})}});
}

// The Converse route answers whole: the one "event" is the whole answer.
std::vector<std::string> FakeBedrockServer::streamed_answer(const ScriptedReply& reply,
                                                            const rt::Value& model,
                                                            const ScriptedUsage& usage) const {
  return {wire_json(whole_answer(reply, model, usage))};
}

asio::awaitable<void> FakeBedrockServer::converse(const rt::HttpServerRequest& request,
                                                  rt::ResponseWriter& writer) {
  const rt::Value body = record(request);
  const std::optional<std::string> key_id = signing_key_id(request);
  // Copied out in a scope of its own so the lock is released before the first co_await. A
  // suspended coroutine holding it could block other requests, and unqueued_reply locks the same
  // mutex.
  std::string required;
  {
    std::lock_guard lock(mutex_);
    required = access_key_id_;
  }
  // Applies even when no particular key id is required.
  if (!key_id) {
    co_await send_error(writer, 403, "Missing Authentication Token");
    co_return;
  }
  if (!required.empty() && *key_id != required) {
    co_await send_error(writer, 403, "The security token included in the request is invalid.");
    co_return;
  }
  // The body is judged only after the key, so a badly formed request with a wrong key gets the
  // 403.
  if (!body.is_map() || !body.get("messages").is_list()) {
    co_await send_error(writer, 400,
                        "1 validation error detected: Value null at 'messages' failed to satisfy constraint");
    co_return;
  }
  const rt::Value model(request.path_param("model"));
  // The false asks for an unstreamed answer, whatever the body says.
  co_await answer(writer, body, model, false, "fake Bedrock server: no scripted reply");
}

}  // namespace ornil::fakes
