/*
 * Answers OpenAI-style chat completion and model list requests over HTTP with scripted replies.
 * Each request is recorded first; a chat request then takes its reply from the queue or, when that
 * is empty, from the script's rules. The reply goes out as a raw body, an error, one JSON
 * completion or a list of server-sent events, tested in that order. The queue and the script can
 * be changed while the server runs, and the script has its own mutex, held just long enough to
 * copy or match.
 */
#include "tests/fakes/fake_model_server.hpp"

#include <chrono>

#include "runtime/text/uuid.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil::fakes {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kJson = "application/json";

// Counts whitespace-separated words over all messages, whatever their role. Content may be text or
// a list of parts; parts without text, and content of another kind, add nothing. A message "hi
// there" plus a list holding one text part "look" gives 3.
std::int64_t prompt_words(const rt::Value& body) {
  std::int64_t words = 0;
  if (const rt::Value* messages = body.find("messages"); messages && messages->is_list())
    for (const rt::Value& m : messages->as_list()) {
      rt::Value content = m.get("content");
      if (content.is_text()) words += count_words(content.as_text());
      if (content.is_list())
        for (const rt::Value& part : content.as_list())
          if (part.get("text").is_text()) words += count_words(part.get("text").as_text());
    }
  return words;
}

rt::Value usage_value(const ScriptedUsage& usage) {
  return rt::make_map({{"prompt_tokens", usage.prompt_tokens},
                       {"completion_tokens", usage.completion_tokens},
                       {"total_tokens", usage.prompt_tokens + usage.completion_tokens}});
}

// A finish reason set in the reply wins, even over tool calls, so a script can send "length" with
// either.
std::string finish_reason_of(const ScriptedReply& reply) {
  if (reply.finish_reason) return *reply.finish_reason;
  return reply.tool_calls.empty() ? "stop" : "tool_calls";
}

rt::Value error_body(int status, const std::string& message) {
  // 429 gives type "requests" with a code, 503 gives "server_error" and 404
  // "invalid_request_error", both with a null code.
  rt::Value type = status == 429 ? "requests" : status >= 500 ? "server_error" : "invalid_request_error";
  rt::Value code = status == 429 ? rt::Value("rate_limit_exceeded") : rt::Value();
  return rt::make_map(
      {{"error", rt::make_map({{"message", message}, {"type", type}, {"param", nullptr}, {"code", code}})}});
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The arguments stay a JSON text inside the JSON, as the wire format has them, so a script can
// also send arguments that do not parse.
rt::Value tool_calls_value(const ScriptedReply& reply) {
  rt::List calls;
  for (const auto& call : reply.tool_calls)
    calls.push_back(
        rt::make_map({{"id", call.id},
                      {"type", "function"},
                      {"function", rt::make_map({{"name", call.name}, {"arguments", call.arguments}})}}));
  return rt::Value(std::move(calls));
}

}  // namespace

// The handlers capture this, so the object must stay at the same address for as long as the server
// runs.
FakeModelServer::FakeModelServer(asio::any_io_executor executor, rt::HttpServerOptions options)
    : host_(options.host), server_(std::move(executor), options) {
  server_.route_stream(
      "POST", "/v1/chat/completions",
      [this](const rt::HttpServerRequest& r, rt::ResponseWriter& w) { return chat_completions(r, w); });
  // The deployment in the path is not read: the answer's model name comes from the body, as on the
  // other route.
  server_.route_stream(
      "POST", "/openai/deployments/{deployment}/chat/completions",
      [this](const rt::HttpServerRequest& r, rt::ResponseWriter& w) { return chat_completions(r, w); });
  server_.route("GET", "/v1/models", [this](const rt::HttpServerRequest& r) { return list_models(r); });
}

std::uint16_t FakeModelServer::start() { return server_.start(); }

// Reads the server's current port, so with port 0 call it after start(), which picks the real one.
std::string FakeModelServer::base_url() const { return rt::http_origin(host_, server_.port()) + "/v1"; }

void FakeModelServer::push(ScriptedReply reply) {
  queue_.push(QueuedReply{std::move(reply), std::nullopt, 500, {}});
}

std::size_t FakeModelServer::queued() const { return queue_.queued(); }

void FakeModelServer::set_script(Script script) {
  std::lock_guard lock(script_mutex_);
  script_ = std::move(script);
}

std::vector<RecordedRequest> FakeModelServer::requests() const { return queue_.requests(); }

void FakeModelServer::clear_requests() { queue_.clear_requests(); }

// A queued reply is used up by one request and hides the script for it; script rules are not used
// up. The result is a copy, so it stays valid if set_script replaces the rules while the answer is
// still being sent.
std::optional<ScriptedReply> FakeModelServer::next_reply(const rt::Value& body) {
  if (std::optional<QueuedReply> queued = queue_.next()) return std::move(queued->reply);
  std::lock_guard lock(script_mutex_);
  return script_.reply_for(body);
}

asio::awaitable<rt::HttpResponse> FakeModelServer::list_models(const rt::HttpServerRequest& request) {
  queue_.record(request);
  std::vector<std::string> models;
  {
    std::lock_guard lock(script_mutex_);
    models = script_.models;
  }
  rt::List data;
  for (const auto& id : models)
    data.push_back(
        rt::make_map({{"id", id}, {"object", "model"}, {"created", now_seconds()}, {"owned_by", "fake"}}));
  rt::Headers headers{{"Content-Type", "application/json"}};
  co_return rt::HttpResponse{
      200, "", headers, wire_json(rt::make_map({{"object", "list"}, {"data", rt::Value(std::move(data))}}))};
}

asio::awaitable<void> FakeModelServer::chat_completions(const rt::HttpServerRequest& request,
                                                        rt::ResponseWriter& writer) {
  rt::Value body = queue_.record(request);
  // This comes before next_reply, so a malformed request does not use up a queued reply.
  if (!body.is_map()) {
    const rt::Value error = error_body(400, "the body must be a JSON object");
    co_await send_json(writer, 400, kJson, error);
    co_return;
  }
  std::optional<ScriptedReply> found = next_reply(body);
  if (!found) {
    const rt::Value error = error_body(
        500, "fake model server: no scripted reply for '" + last_user_text(body).value_or("") + "'");
    co_await send_json(writer, 500, kJson, error);
    co_return;
  }
  // Refers into found, which lives in the coroutine frame until the last event is sent.
  const ScriptedReply& reply = *found;
  // Must come before the status test: a raw reply carries its own status, and a raw 500 would
  // otherwise get a built error body.
  if (co_await send_raw(writer, reply)) co_return;
  if (reply.status != 200) {
    const rt::Value error = error_body(reply.status, reply.error_message);
    co_await send_json(writer, reply.status, kJson, error);
    co_return;
  }

  const std::string id = "chatcmpl-" + rt::Uuid::random4().hex();
  rt::Value model = body.get("model", "fake-model");
  std::int64_t created = now_seconds();
  ScriptedUsage usage = usage_for(reply, prompt_words(body));

  if (!body.get("stream", false).truthy()) {
    // Content is null just when there are tool calls and no text; a reply with neither sends an
    // empty string.
    rt::Value message = rt::make_map(
        {{"role", "assistant"},
         {"content",
          reply.content.empty() && !reply.tool_calls.empty() ? rt::Value() : rt::Value(reply.content)},
         {"refusal", nullptr}});
    if (!reply.tool_calls.empty()) message.as_map().set("tool_calls", tool_calls_value(reply));
    rt::Value choice = rt::make_map({{"index", 0},
                                     {"message", message},
                                     {"logprobs", nullptr},
                                     {"finish_reason", finish_reason_of(reply)}});
    rt::Value completion = rt::make_map({{"id", id},
                                         {"object", "chat.completion"},
                                         {"created", created},
                                         {"model", model},
                                         {"system_fingerprint", "fp_fake"},
                                         {"choices", rt::make_list({choice})},
                                         {"usage", usage_value(usage)}});
    // The reply goes along because drop_after also applies here, cutting the body halfway.
    co_await send_whole(writer, kJson, completion, reply);
    co_return;
  }

  bool include_usage = body.get("stream_options").get("include_usage", false).truthy();
  // The whole stream is built before anything is sent, so drop_after and repeat_event count
  // positions in this list. Content in two chunks without usage gives 0 role, 1 and 2 content, 3
  // finish, 4 [DONE]; repeat_event 2 then repeats the last content chunk.
  std::vector<std::string> events;
  auto add_event = [&](rt::Value choices, rt::Value usage_field) {
    rt::Value chunk = rt::make_map({{"id", id},
                                    {"object", "chat.completion.chunk"},
                                    {"created", created},
                                    {"model", model},
                                    {"system_fingerprint", "fp_fake"},
                                    {"choices", std::move(choices)}});
    // When usage is asked for, every chunk has the key, null in all but the closing one; otherwise
    // the key is absent.
    if (include_usage) chunk.as_map().set("usage", std::move(usage_field));
    events.push_back("data: " + wire_json(chunk) + "\n\n");
  };
  auto delta_choice = [](rt::Value delta, rt::Value finish) {
    return rt::make_list(
        {rt::make_map({{"index", 0}, {"delta", delta}, {"logprobs", nullptr}, {"finish_reason", finish}})});
  };

  add_event(delta_choice(rt::make_map({{"role", "assistant"},
                                       {"content", reply.content.empty() ? rt::Value() : rt::Value("")},
                                       {"refusal", nullptr}}),
                         rt::Value()),
            rt::Value());
  for (const std::string& chunk : content_chunks(reply))
    add_event(delta_choice(rt::make_map({{"content", chunk}}), rt::Value()), rt::Value());
  for (std::size_t i = 0; i < reply.tool_calls.size(); ++i) {
    const ScriptedToolCall& call = reply.tool_calls[i];
    // The first event of a call carries id and name with empty arguments; later ones carry just
    // the index and a piece of text, so the index is what ties the pieces to their call.
    rt::Value head = rt::make_map({{"index", static_cast<std::int64_t>(i)},
                                   {"id", call.id},
                                   {"type", "function"},
                                   {"function", rt::make_map({{"name", call.name}, {"arguments", ""}})}});
    add_event(delta_choice(rt::make_map({{"tool_calls", rt::make_list({head})}}), rt::Value()), rt::Value());
    for (const std::string& chunk : argument_chunks(call.arguments)) {
      rt::Value part = rt::make_map(
          {{"index", static_cast<std::int64_t>(i)}, {"function", rt::make_map({{"arguments", chunk}})}});
      add_event(delta_choice(rt::make_map({{"tool_calls", rt::make_list({part})}}), rt::Value()),
                rt::Value());
    }
  }
  add_event(delta_choice(rt::make_map(), finish_reason_of(reply)), rt::Value());
  // The usage chunk has an empty choices list, so clients must not assume a first choice.
  if (include_usage) add_event(rt::make_list(), usage_value(usage));
  // The end mark is not JSON, so it bypasses add_event.
  events.push_back("data: [DONE]\n\n");

  rt::Headers sse_headers{{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  // The 200 status is fixed from here on, which is why error replies are handled before the stream
  // starts.
  co_await writer.start(200, sse_headers);
  co_await send_events(writer, events, reply);
}

}  // namespace ornil::fakes
