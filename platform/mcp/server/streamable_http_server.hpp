// Serving MCP's streamable-HTTP transport (2025-03-26 and later) on an rt::HttpServer, at one path.
//
// POST carries client messages. An initialize request opens a session, whose id the answer gives in
// Mcp-Session-Id; every later message must carry it. Requests are answered in the POST's response,
// as JSON or as an event stream of one message event per answer; a POST of only notifications or
// responses gets 202. GET opens the session's stream for server messages (this server sends none
// unasked, so it only stays open); DELETE ends the session.
#pragma once

#include <memory>
#include <string>

#include "platform/mcp/server/server.hpp"
#include "runtime/http/server.hpp"

namespace ornil::mcp {

// Not an option: a batch of more than MAX_BATCH_ENTRIES (4096, types/framing.hpp) entries is refused
// whole, 400 Invalid Request, before any entry is read or answered; no client sends one.
struct StreamableHttpServerOptions {
  std::string path = "/mcp";
  // Answer requests with application/json rather than an event stream (which is also the choice when
  // the client does not accept event streams).
  bool json_response = false;
  // A session that has seen no request for this many seconds (and has no stream or request open) is
  // forgotten; its id then gets 404, as for an unknown one. 0 or less: sessions live until DELETE.
  // NaN is refused (ValueError) when the routes are mounted.
  double session_idle_timeout = 30 * 60.0;
  // The most sessions open at once (0: no limit). An initialize that finds them all open closes the
  // session idle longest (no request being answered, no stream open) to make room; only when every
  // one is busy does it get 503.
  size_t max_sessions = 1000;
};

// Adds the routes. Refusals: 400 for a body with no JSON-RPC message, a batch with a bad entry or
// past MAX_BATCH_ENTRIES, a missing session id, an initialize sent in a batch (even a batch of one),
// or an MCP-Protocol-Version we do not speak; 404 for an unknown, expired or closed session; 406 for
// a GET that does not accept event streams; 409 for a second GET stream; 415 for a body not
// declared JSON; 503 for an initialize while max_sessions are open and all busy; 403 for a
// non-loopback Origin. POST errors carry a JSON-RPC error body.
void mount_streamable_http(rt::HttpServer& http, std::shared_ptr<const McpServer> server);
void mount_streamable_http(rt::HttpServer& http, std::shared_ptr<const McpServer> server,
                           StreamableHttpServerOptions options);

}  // namespace ornil::mcp
