// Serving one client over a message transport: the stdio server and the in-memory pair use this.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/mcp/server/server.hpp"
#include "platform/mcp/transports/transport.hpp"
#include "runtime/async/awaitable.hpp"

namespace ornil::mcp {

inline constexpr std::size_t DEFAULT_MAX_REQUESTS_IN_FLIGHT = 64;

// Answers the messages `connection` brings, each request in a task of its own, so a slow tool does
// not hold up a ping. notifications/cancelled stops the named request, which then gets no answer.
// Returns once the connection has ended and the requests still running have been answered (a
// client may close its side and still read: stdin). Cancelling it cancels them. Does not close the
// connection: its owner does.
//
// At most `max_requests_in_flight` requests are answered at once (rt::ValueError for 0); while that
// many are, nothing more is read, so a client that sends without reading the answers fills its
// transport (a pipe) rather than our memory. Nothing in flight waits for the client: this server
// asks it nothing, so every request ends by itself and reading resumes. A cancellation behind a
// request that waits to be read is read once one ends; tools that never return, as many as the
// bound, hold the connection until it is closed.
rt::Awaitable<void> serve_connection(std::shared_ptr<const McpServer> server,
                                     std::shared_ptr<ClientTransport> connection,
                                     std::size_t max_requests_in_flight = DEFAULT_MAX_REQUESTS_IN_FLIGHT);

}  // namespace ornil::mcp
