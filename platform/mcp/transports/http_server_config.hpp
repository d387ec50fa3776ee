// How to reach an MCP server over HTTP: its URL, the headers sent with every request, and the
// time limits. Shared by the streamable-HTTP and SSE transports.
#pragma once

#include <string>

#include "runtime/http/types.hpp"

namespace ornil::mcp {

struct HttpServerConfig {
  std::string url;
  // Sent with every request (authorisation and the like). Their values are never logged.
  rt::Headers headers{};
  // Seconds for connecting, and for a POST's answer to begin.
  double timeout = 30.0;
  // Seconds an event stream may stay silent before it counts as broken.
  double sse_read_timeout = 300.0;
};

}  // namespace ornil::mcp
