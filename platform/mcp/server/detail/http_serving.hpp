// What the SSE and streamable-HTTP servers share: replies and event formatting. The origin check is
// the runtime's (runtime/http/origin.hpp).
#pragma once

#include <string>

#include "platform/mcp/types/framing.hpp"
#include "platform/mcp/types/jsonrpc.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/http/server.hpp"
#include "runtime/http/types.hpp"

namespace ornil::mcp::detail {

// Whether the Accept header takes this media type (or a wildcard that covers it). No header: yes.
bool accepts(const rt::HttpServerRequest& request, std::string_view media_type);

bool is_json_body(const rt::HttpServerRequest& request);

rt::HttpResponse json_reply(int status, const JsonRpcMessage& message);
// A JSON-RPC error for a refused request: with the request's id when it could be read, else null.
rt::HttpResponse error_reply(int status, int64_t code, std::string message,
                             std::optional<RequestId> id = std::nullopt);
rt::HttpResponse plain_reply(int status, std::string text);
// The refusal of a POST body for its first problem: 413 for JSON too large for its size, else 400
// with the problem's code and id.
rt::HttpResponse refusal_reply(const ReceivedMessages& received);
// The body's messages, read on the worker pool when the body is large (rt::parse_body).
rt::Awaitable<ReceivedMessages> read_messages(const rt::HttpServerRequest& request);
// Sends a whole reply through a streaming response writer.
rt::Awaitable<void> write_reply(rt::ResponseWriter& writer, const rt::HttpResponse& reply);

// One "message" event carrying a JSON-RPC message.
std::string message_event(const JsonRpcMessage& message);

rt::Headers event_stream_headers();

}  // namespace ornil::mcp::detail
