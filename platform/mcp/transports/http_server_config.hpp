// How to reach an MCP server over HTTP: its URL, the headers sent with every request, the time
// limits and the most connections at once. Shared by the streamable-HTTP and SSE transports.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/http/types.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::mcp {

// How many connections an HTTP transport keeps to its server at once, unless told otherwise.
inline constexpr std::size_t DEFAULT_MAX_CONNECTIONS = 16;

struct HttpServerConfig {
  std::string url;
  // Sent with every request (authorisation and the like). Their values are never logged.
  rt::Headers headers{};
  // Seconds for connecting, and for a POST's answer to begin; once an event stream has brought its
  // response, also for the rest of that stream to end.
  double timeout = 30.0;
  // Seconds an event stream may stay silent before it counts as broken.
  double sse_read_timeout = 300.0;
  // The most connections to the server at once, at least 1: what one POST and its answer hold, from
  // the POST to the answer's end (or until nobody waits for it). Messages past it wait their turn,
  // in the order they came, and a connection whose exchange is done is kept for the next one. The
  // SSE transport's event stream is one more; so is the DELETE that ends a streamable-HTTP session.
  std::size_t max_connections = DEFAULT_MAX_CONNECTIONS;
};

// What both transports check as they open: rt::ValueError "max_connections must be at least 1" for
// a bound that would let no message through.
inline void check_http_server_config(const HttpServerConfig& config) {
  if (config.max_connections < 1) throw rt::ValueError("max_connections must be at least 1");
}

}  // namespace ornil::mcp
