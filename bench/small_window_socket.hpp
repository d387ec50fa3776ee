// A client connection for the benchmarks of clients that read slowly or not at all.
#pragma once

#include <cstdint>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/async/awaitable.hpp"

namespace ornil::bench {

// A connection to 127.0.0.1:`port` whose receive buffer is small (4 KiB), so that what its reader
// does not take waits in the server rather than in this socket.
inline rt::Awaitable<boost::asio::ip::tcp::socket> connect_small_window(std::uint16_t port) {
  using boost::asio::ip::tcp;
  tcp::socket socket(co_await boost::asio::this_coro::executor);
  socket.open(tcp::v4());
  socket.set_option(boost::asio::socket_base::receive_buffer_size(4096));
  co_await socket.async_connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port),
                                boost::asio::use_awaitable);
  co_return socket;
}

}  // namespace ornil::bench
