// Serving MCP's SSE transport (2024-11-05) on an rt::HttpServer.
//
// GET sse_path opens a session: an event stream whose first event, `endpoint`, names the URL to
// POST messages to (message_path with the session's id as `session_id`); answers come back as
// `message` events on the stream. The session ends when the client drops the stream, which also
// cancels its requests still running.
#pragma once

#include <memory>
#include <string>

#include "platform/mcp/server/server.hpp"
#include "runtime/http/server.hpp"

namespace ornil::mcp {

struct SseServerOptions {
  std::string sse_path = "/sse";
  std::string message_path = "/messages/";
};

// Adds the two routes. A POST answers 202 once its messages are queued for the session; 400 without
// a session_id or with a body that holds no JSON-RPC message, 404 for an unknown session, 415 for a
// body that is not declared JSON. Either route answers 403 to a request with a non-loopback Origin.
void mount_sse(rt::HttpServer& http, std::shared_ptr<const McpServer> server);
void mount_sse(rt::HttpServer& http, std::shared_ptr<const McpServer> server, SseServerOptions options);

}  // namespace ornil::mcp
