/*
 * Runs one MCP server to completion on a blocking loop, over a transport that can be chosen by
 * name. run_server drives one of two coroutines: the stdio one returns when serve_stdio does,
 * while the HTTP one mounts the SSE or streamable HTTP routes, listens, and sleeps until SIGINT or
 * SIGTERM. Both yield a true that run_server discards.
 */
#include "platform/mcp/server/server_run.hpp"

#include <csignal>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/async/run.hpp"
#include "runtime/http/server.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::mcp {
namespace {

namespace asio = boost::asio;

rt::Awaitable<bool> serve_http(std::shared_ptr<const McpServer> server, ServerTransport transport,
                               ServerRunOptions options) {
  auto executor = co_await asio::this_coro::executor;
  rt::HttpServer http(executor, options.http);
  if (transport == ServerTransport::sse) {
    mount_sse(http, server, options.sse);
  } else {
    // Only streamable_http gets here, as run_server sends stdio to the other coroutine.
    mount_streamable_http(http, server, options.streamable_http);
  }
  // Caught from before the announcement, so a signal sent as soon as the port is known stops the
  // server rather than killing it.
  asio::signal_set signals(executor, SIGINT, SIGTERM);
  // The routes are mounted before this call, so the first request already finds them. With
  // options.http.port at 0 the result is the port actually taken.
  const std::uint16_t port = http.start();
  rt::logging::get_logger("mcp.server")
      .info("Serving MCP on %s port %d", options.http.host, static_cast<int64_t>(port));
  if (options.on_listening) options.on_listening(port);
  (void)co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
  // as_tuple returns a failed wait's error as a value instead of throwing, so this stop runs
  // either way.
  co_await http.stop(std::chrono::seconds(3));
  co_return true;
}

rt::Awaitable<bool> serve_stdin(std::shared_ptr<const McpServer> server, StdioServeOptions options) {
  co_await serve_stdio(std::move(server), std::move(options));
  co_return true;
}

}  // namespace

// The match is exact and case-sensitive: "SSE" or "streamable_http" throws.
ServerTransport parse_server_transport(std::string_view name) {
  if (name == "stdio") return ServerTransport::stdio;
  if (name == "sse") return ServerTransport::sse;
  if (name == "streamable-http") return ServerTransport::streamable_http;
  throw rt::ValueError("Unknown transport: " + std::string(name) +
                       " (expected stdio, sse or streamable-http)");
}

void run_server(std::shared_ptr<const McpServer> server, ServerTransport transport) {
  run_server(std::move(server), transport, ServerRunOptions{});
}

void run_server(std::shared_ptr<const McpServer> server, ServerTransport transport,
                ServerRunOptions options) {
  if (transport == ServerTransport::stdio) {
    (void)rt::run_blocking(serve_stdin(std::move(server), std::move(options.stdio)));
  } else {
    (void)rt::run_blocking(serve_http(std::move(server), transport, std::move(options)));
  }
}

}  // namespace ornil::mcp
