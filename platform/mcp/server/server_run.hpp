// Running an MCP server as a program's whole job: pick the transport by name and serve until done.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/mcp/server/server.hpp"
#include "platform/mcp/server/sse_server.hpp"
#include "platform/mcp/server/stdio_server.hpp"
#include "platform/mcp/server/streamable_http_server.hpp"
#include "runtime/http/server.hpp"

namespace ornil::mcp {

enum class ServerTransport { stdio, sse, streamable_http };

// "stdio", "sse" or "streamable-http"; rt::ValueError for any other name.
ServerTransport parse_server_transport(std::string_view name);

struct ServerRunOptions {
  // The HTTP transports' server: where it listens (loopback unless told otherwise; port 0 takes any
  // free port) and its bounds (max_connections, max_body_size, max_body_memory, ...; server.hpp).
  rt::HttpServerOptions http = {.port = 8000};
  SseServerOptions sse{};
  StreamableHttpServerOptions streamable_http{};
  StdioServeOptions stdio{};
  // Called with the bound port once an HTTP transport listens.
  std::function<void(std::uint16_t)> on_listening{};
};

// Serves in a loop of its own and returns when done: over stdio once the input ends, over HTTP on
// SIGINT or SIGTERM (requests in flight get a few seconds to finish). rt::ConnectionError when the
// address is taken; rt::RuntimeError inside a running loop.
void run_server(std::shared_ptr<const McpServer> server, ServerTransport transport);
void run_server(std::shared_ptr<const McpServer> server, ServerTransport transport, ServerRunOptions options);

}  // namespace ornil::mcp
