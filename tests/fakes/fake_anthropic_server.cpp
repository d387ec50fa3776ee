/*
 * Plays a messages service for tests: the constructor registers one POST route whose coroutine
 * records a request, checks it, and hands it to the inherited answer(). The overrides then supply
 * what is specific to this wire format: the error body, the whole message and the list of
 * server-sent events. Both answer forms take their stop reason and id from the same helpers, so a
 * scripted reply ends the same way streamed or not. The functions that build answers are const and
 * keep nothing between calls.
 */
#include "tests/fakes/fake_anthropic_server.hpp"

#include "runtime/http/sse.hpp"
#include "runtime/text/uuid.hpp"

namespace ornil::fakes {

namespace asio = boost::asio;

namespace {

// Statuses outside the table fall to "api_error", among them the 500 sent when no reply is
// scripted.
std::string error_type(int status) {
  switch (status) {
    case 400: return "invalid_request_error";
    case 401: return "authentication_error";
    case 403: return "permission_error";
    case 404: return "not_found_error";
    case 413: return "request_too_large";
    case 429: return "rate_limit_error";
    case 529: return "overloaded_error";
    default: return "api_error";
  }
}

// An explicit finish_reason wins even when the reply has tool calls, so a test can script a
// combination such as "max_tokens" with a call. Otherwise the presence of tool calls decides.
std::string stop_reason(const ScriptedReply& reply) {
  if (reply.finish_reason) return *reply.finish_reason;
  return reply.tool_calls.empty() ? "end_turn" : "tool_use";
}

// Callers pass a name equal to the "type" inside the data, and the two must stay equal because a
// client may dispatch on either. The last two event fields are left empty.
std::string sse(const std::string& name, const rt::Value& data) {
  return rt::format_sse_event(rt::SseEvent{name, wire_json(data), {}, std::nullopt});
}

// Cuts the random hex to 24 characters, which gives an id of 28 with the prefix. Each answer gets
// a new one.
std::string message_id() { return "msg_" + rt::Uuid::random4().hex().substr(0, 24); }

}  // namespace

// Two "type" keys nest here: the outer one is the constant "error", the inner one names the kind.
// Status 429 gives {"type": "error", "error": {"type": "rate_limit_error", "message": ...}}.
rt::Value FakeAnthropicServer::error_body(int status, const std::string& message) const {
  return rt::make_map(
      {{"type", "error"}, {"error", rt::make_map({{"type", error_type(status)}, {"message", message}})}});
}

// Inside a stream the numeric status is not written out; the client sees it just as the error type
// derived from it.
std::string FakeAnthropicServer::error_event(int status, const std::string& message) const {
  return sse("error", error_body(status, message));
}

// The events of one streamed message, in order.
std::vector<std::string> FakeAnthropicServer::streamed_answer(const ScriptedReply& reply,
                                                              const rt::Value& model,
                                                              const ScriptedUsage& usage) const {
  // One text chunk plus one tool call whose arguments come in two chunks gives 11 events:
  // message_start, four for the text block (start, ping, delta, stop), four for the tool block
  // (start, two deltas, stop), message_delta and message_stop.
  const std::string id = message_id();
  std::vector<std::string> events;
  // The opening snapshot has empty content and a null stop reason because both are filled in by
  // later events. Its output_tokens of 1 is provisional; the scripted completion count follows in
  // message_delta.
  rt::Value message =
      rt::make_map({{"id", id},
                    {"type", "message"},
                    {"role", "assistant"},
                    {"content", rt::make_list()},
                    {"model", model},
                    {"stop_reason", nullptr},
                    {"stop_sequence", nullptr},
                    {"usage", rt::make_map({{"input_tokens", usage.prompt_tokens}, {"output_tokens", 1}})}});
  events.push_back(sse("message_start", rt::make_map({{"type", "message_start"}, {"message", message}})));
  // Numbers the content blocks across both kinds. With text, the text block is 0 and tool calls
  // start at 1; without text, the first tool call is 0. It must advance after each block's stop
  // event, since start, deltas and stop of one block share the index.
  std::int64_t index = 0;
  // A reply made of tool calls alone opens no text block and therefore sends no ping either.
  if (!reply.content.empty() || !reply.chunks.empty()) {
    rt::Value block = rt::make_map({{"type", "text"}, {"text", ""}});
    events.push_back(
        sse("content_block_start",
            rt::make_map({{"type", "content_block_start"}, {"index", index}, {"content_block", block}})));
    events.push_back(sse("ping", rt::make_map({{"type", "ping"}})));
    for (const std::string& chunk : content_chunks(reply)) {
      rt::Value delta = rt::make_map({{"type", "text_delta"}, {"text", chunk}});
      events.push_back(
          sse("content_block_delta",
              rt::make_map({{"type", "content_block_delta"}, {"index", index}, {"delta", delta}})));
    }
    events.push_back(
        sse("content_block_stop", rt::make_map({{"type", "content_block_stop"}, {"index", index}})));
    ++index;
  }
  for (const ScriptedToolCall& call : reply.tool_calls) {
    // The input starts as an empty object; the real arguments follow as pieces of JSON text. A
    // piece need not parse by itself, so a client has to join them all up to content_block_stop
    // before parsing.
    rt::Value block =
        rt::make_map({{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", rt::make_map()}});
    events.push_back(
        sse("content_block_start",
            rt::make_map({{"type", "content_block_start"}, {"index", index}, {"content_block", block}})));
    for (const std::string& chunk : argument_chunks(call.arguments)) {
      rt::Value delta = rt::make_map({{"type", "input_json_delta"}, {"partial_json", chunk}});
      events.push_back(
          sse("content_block_delta",
              rt::make_map({{"type", "content_block_delta"}, {"index", index}, {"delta", delta}})));
    }
    events.push_back(
        sse("content_block_stop", rt::make_map({{"type", "content_block_stop"}, {"index", index}})));
    ++index;
  }
  // The stop reason can be sent only now, after the last block is closed, and the final output
  // count travels beside it rather than within the delta.
  rt::Value delta = rt::make_map({{"stop_reason", stop_reason(reply)}, {"stop_sequence", nullptr}});
  events.push_back(
      sse("message_delta",
          rt::make_map({{"type", "message_delta"},
                        {"delta", delta},
                        {"usage", rt::make_map({{"output_tokens", usage.completion_tokens}})}})));
  events.push_back(sse("message_stop", rt::make_map({{"type", "message_stop"}})));
  return events;
}

// Builds the same message as streamed_answer in one object, with the final stop reason and token
// counts already in place.
rt::Value FakeAnthropicServer::whole_answer(const ScriptedReply& reply, const rt::Value& model,
                                            const ScriptedUsage& usage) const {
  const std::string id = message_id();
  rt::List content;
  // Empty text adds no block, so a reply with neither text nor tool calls has an empty content
  // list.
  if (!reply.content.empty()) content.push_back(rt::make_map({{"type", "text"}, {"text", reply.content}}));
  // Here the input is a JSON value, not the text fragments that the streamed form sends.
  for (const ScriptedToolCall& call : reply.tool_calls)
    content.push_back(rt::make_map({{"type", "tool_use"},
                                    {"id", call.id},
                                    {"name", call.name},
                                    {"input", arguments_value(call.arguments)}}));
  return rt::make_map({{"id", id},
                       {"type", "message"},
                       {"role", "assistant"},
                       {"model", model},
                       {"content", rt::Value(std::move(content))},
                       {"stop_reason", stop_reason(reply)},
                       {"stop_sequence", nullptr},
                       {"usage", rt::make_map({{"input_tokens", usage.prompt_tokens},
                                               {"output_tokens", usage.completion_tokens}})}});
}

// The lambda is not a coroutine itself; it returns the one made by messages(), whose frame holds
// the server pointer rather than a pointer to the lambda. The server must stay at its address
// while requests run.
FakeAnthropicServer::FakeAnthropicServer(asio::any_io_executor executor, rt::HttpServerOptions options)
    : ProviderFakeServer(std::move(executor), options) {
  http().route_stream("POST", "/v1/messages", [this](const rt::HttpServerRequest& r, rt::ResponseWriter& w) {
    return messages(r, w);
  });
}

asio::awaitable<void> FakeAnthropicServer::messages(const rt::HttpServerRequest& request,
                                                    rt::ResponseWriter& writer) {
  // Recording comes before the checks so that refused requests can be inspected by a test too.
  const rt::Value body = record(request);
  // The checks run in a fixed order, version header, key, then body, and the first failure decides
  // the answer. A request lacking both header and key gets the 400, not the 401.
  if (!request.headers.contains("anthropic-version")) {
    co_await send_error(writer, 400, "anthropic-version: header is required");
    co_return;
  }
  if (!key_accepted(request, "x-api-key")) {
    co_await send_error(writer, 401, "invalid x-api-key");
    co_return;
  }
  // The map test must come first, as the lookups after it assume a JSON object. A max_tokens given
  // as text, such as "100", is refused.
  if (!body.is_map() || !body.get("messages").is_list() || !body.get("max_tokens").is_int()) {
    co_await send_error(writer, 400, "the body needs 'messages' and 'max_tokens'");
    co_return;
  }
  // A body without "stream" gets the whole answer. The model is not checked; it is passed on and
  // echoed in the message.
  const bool streamed = body.get("stream", false).truthy();
  const rt::Value model = body.get("model");
  co_await answer(writer, body, model, streamed, "fake Anthropic server: no scripted reply");
}

}  // namespace ornil::fakes
