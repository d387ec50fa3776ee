/*
 * Turns JSON-RPC messages into HTTP replies and server-sent events, and matches a request's media
 * type headers. JSON replies all pass through json_reply: error_reply wraps an error for it, and
 * refusal_reply picks the status, code and id for error_reply. The ReceivedMessages it picks them
 * from are what read_messages yields. No state is kept between calls.
 */
#include "platform/mcp/server/detail/http_serving.hpp"

#include "runtime/http/parse_body.hpp"
#include "runtime/http/sse.hpp"

namespace ornil::mcp::detail {

// Stops at the first match in any Accept header. Parameters are cut off before comparing, so
// "text/html;q=0.9" counts as "text/html".
bool accepts(const rt::HttpServerRequest& request, std::string_view media_type) {
  std::vector<std::string> values = request.headers.get_all("Accept");
  if (values.empty()) return true;
  const std::string_view family = media_type.substr(0, media_type.find('/'));
  for (const std::string& value : values) {
    std::string_view rest = value;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      item = item.substr(0, item.find(';'));
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
      if (rt::iequals(item, media_type) || item == "*/*") return true;
      if (item.size() == family.size() + 2 && rt::iequals(item.substr(0, family.size()), family) &&
          item.substr(family.size()) == "/*")
        return true;
    }
  }
  return false;
}

// Parameters are ignored, so "application/json; charset=utf-8" passes. Unlike in accepts(), a
// missing header means no.
bool is_json_body(const rt::HttpServerRequest& request) {
  std::optional<std::string> type = request.headers.get("Content-Type");
  if (!type) return false;
  std::string_view value = *type;
  value = value.substr(0, value.find(';'));
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  return rt::iequals(value, "application/json");
}

rt::HttpResponse json_reply(int status, const JsonRpcMessage& message) {
  return rt::HttpResponse(status, "", rt::Headers{{"Content-Type", "application/json"}},
                          serialize_message(message));
}

rt::HttpResponse error_reply(int status, int64_t code, std::string message, std::optional<RequestId> id) {
  return json_reply(status, make_error_response(std::move(id), code, std::move(message)));
}

rt::HttpResponse plain_reply(int status, std::string text) {
  return rt::HttpResponse(status, "", rt::Headers{{"Content-Type", "text/plain; charset=utf-8"}},
                          std::move(text));
}

rt::HttpResponse refusal_reply(const ReceivedMessages& received) {
  if (received.too_large)
    return error_reply(413, INVALID_REQUEST,
                       "Payload Too Large: its JSON would take more memory than a body of its size may");
  if (received.problems.empty()) return error_reply(400, INVALID_REQUEST, "Invalid Request");
  // The code and id are taken from the front of two separate lists, so both must have an entry
  // whenever problems has one.
  const int64_t code = received.problem_codes.front();
  return error_reply(400, code, code == PARSE_ERROR ? "Parse error" : "Invalid Request",
                     received.problem_ids.front());
}

// The coroutine keeps only a reference, so the request must outlive the await.
rt::Awaitable<ReceivedMessages> read_messages(const rt::HttpServerRequest& request) {
  co_return co_await rt::parse_body(request.body, parse_messages);
}

std::string message_event(const JsonRpcMessage& message) {
  rt::SseEvent event;
  event.event = "message";
  event.data = serialize_message(message);
  return rt::format_sse_event(event);
}

rt::Headers event_stream_headers() {
  return rt::Headers{{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache, no-transform"}};
}

rt::Awaitable<void> write_reply(rt::ResponseWriter& writer, const rt::HttpResponse& reply) {
  co_await writer.start(reply.status, reply.headers);
  co_await writer.write(reply.body);
}

}  // namespace ornil::mcp::detail
