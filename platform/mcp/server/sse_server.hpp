// Serving MCP's SSE transport (2024-11-05) on an rt::HttpServer.
//
// GET sse_path opens a session: an event stream whose first event, `endpoint`, names the URL to
// POST messages to (message_path with the session's id as `session_id`); answers come back as
// `message` events on the stream. The session ends when the client drops the stream, which also
// cancels its requests still running. A session whose messages pile up past max_queued_bytes (a
// client that does not read its stream, or posts faster than its requests are answered) is closed:
// its stream is cut and its id is unknown from then on; so is the session holding the most when
// all of them together would hold more than max_total_queued_bytes. A session whose answering
// fails (an error while it handles a message, logged on "mcp.sse_server") ends too: its stream
// ends once what was queued for it has gone.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/mcp/server/server.hpp"
#include "runtime/http/server.hpp"

namespace ornil::mcp {

// Not an option: a batch of more than MAX_BATCH_ENTRIES (4096, types/framing.hpp) entries is refused
// whole, 400 Invalid Request, before any entry is read or answered; no client sends one.
struct SseServerOptions {
  std::string sse_path = "/sse";
  std::string message_path = "/messages/";
  // The most sessions open at once; every one has its stream open, so a new one past it gets 503.
  // 0: no limit.
  std::size_t max_sessions = 1000;
  // The most bytes of messages (their JSON text) waiting in a session, for its stream or for its
  // requests to be read, each way; past it the session is closed. A single message heavier than
  // that still goes when nothing waits. 0: no bound.
  std::size_t max_queued_bytes = 16 * 1024 * 1024;
  // The most bytes of messages waiting in all the sessions at once, both ways: a message that would
  // take them past it closes the session holding the most first, then the next, until it fits (the
  // session it came to may be one of them). So max_sessions sessions cost no more than this between
  // them, whatever each may hold: an answer waiting for a stream takes about its text in memory, a
  // posted message waiting to be read about twice and a half. 0: no bound.
  std::size_t max_total_queued_bytes = 256 * 1024 * 1024;
};

// Adds the two routes. A POST answers 202 once its messages are queued for the session; 400 without
// a session_id or with a body that holds no JSON-RPC message (a batch past MAX_BATCH_ENTRIES
// included), 404 for an unknown or closed session (the POST that took it past max_queued_bytes
// included), 415 for a body that is not declared JSON. A GET past max_sessions gets 503. Either
// route answers 403 to a request with a non-loopback Origin.
void mount_sse(rt::HttpServer& http, std::shared_ptr<const McpServer> server);
void mount_sse(rt::HttpServer& http, std::shared_ptr<const McpServer> server, SseServerOptions options);

}  // namespace ornil::mcp
