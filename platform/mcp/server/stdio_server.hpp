// Serving one client over standard input and output: newline-delimited JSON-RPC, as a client that
// spawns this program expects. Logs go to standard error, never to the output. Neither descriptor is
// made non-blocking: a terminal, or a pipe the output shares with standard error, stays as it was
// for everyone else who writes to it.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/mcp/server/serve_connection.hpp"
#include "platform/mcp/server/server.hpp"
#include "platform/mcp/types/framing.hpp"
#include "runtime/async/awaitable.hpp"

namespace ornil::mcp {

// Not an option: a line holding a batch of more than MAX_BATCH_ENTRIES (4096, types/framing.hpp)
// entries is refused whole with one -32600 error, before any entry is read or answered.
struct StdioServeOptions {
  int input_fd = 0;  // duplicated, so the caller's descriptors stay open
  int output_fd = 1;
  // Longer lines are dropped unread and answered with an error.
  std::size_t max_line_bytes = DEFAULT_MAX_LINE_BYTES;
  // While this many requests are being answered, standard input is not read (serve_connection).
  std::size_t max_requests_in_flight = DEFAULT_MAX_REQUESTS_IN_FLIGHT;
};

// Serves until the input ends, then answers the requests still running and returns. A line that is
// not JSON is answered with a -32700 error, one that is not a JSON-RPC message (or is too long) with
// -32600, both with a null id; reading goes on after either.
rt::Awaitable<void> serve_stdio(std::shared_ptr<const McpServer> server);
rt::Awaitable<void> serve_stdio(std::shared_ptr<const McpServer> server, StdioServeOptions options);

}  // namespace ornil::mcp
