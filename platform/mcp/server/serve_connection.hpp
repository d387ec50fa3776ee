// Serving one client over a message transport: the stdio server and the in-memory pair use this.
#pragma once

#include <memory>

#include "platform/mcp/server/server.hpp"
#include "platform/mcp/transports/transport.hpp"
#include "runtime/async/awaitable.hpp"

namespace ornil::mcp {

// Answers the messages `connection` brings, each request in a task of its own, so a slow tool does
// not hold up a ping. notifications/cancelled stops the named request, which then gets no answer.
// Returns once the connection has ended and the requests still running have been answered (a
// client may close its side and still read: stdin). Cancelling it cancels them. Does not close the
// connection: its owner does.
rt::Awaitable<void> serve_connection(std::shared_ptr<const McpServer> server,
                                     std::shared_ptr<ClientTransport> connection);

}  // namespace ornil::mcp
