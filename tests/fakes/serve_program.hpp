// The end every stand-in program shares: start the server, say where it listens, serve until
// SIGINT or SIGTERM.
//
//   boost::asio::io_context io;
//   FakeMemoryServer server(io.get_executor(), options);
//   ... seed it ...
//   serve_until_signalled(io, server);   // prints "listening on http://127.0.0.1:PORT"
#pragma once

#include <csignal>
#include <cstdio>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

namespace ornil::fakes {

// Starts `server` (anything with start() and base_url()), prints "listening on <base_url>" on
// standard output, flushed, and runs `io` until a signal stops it.
template <class Server>
void serve_until_signalled(boost::asio::io_context& io, Server& server) {
  // Caught from before the announcement: a signal sent once the URL is known stops the loop.
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });
  server.start();
  std::printf("listening on %s\n", server.base_url().c_str());
  std::fflush(stdout);
  io.run();
}

}  // namespace ornil::fakes
