// Helpers for the HTTP tests: drive a coroutine to its end on an io_context, and a raw-socket
// peer that plays a scripted (possibly broken) HTTP exchange.
#pragma once

#include <dirent.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

namespace ornil::rt::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Runs the loop until `work` is done (other work, such as a server, may stay pending).
template <class T>
T run(asio::io_context& io, asio::awaitable<T> work) {
  auto future = asio::co_spawn(io, std::move(work), asio::use_future);
  io.restart();
  while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
  return future.get();
}

// Accepts connections on 127.0.0.1 and hands each to a script.
class RawPeer {
 public:
  using Script = std::function<asio::awaitable<void>(tcp::socket&)>;

  RawPeer(asio::io_context& io, Script script) : acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}) {
    asio::co_spawn(io, accept(std::move(script)), asio::detached);
  }
  ~RawPeer() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }
  int accepted() const { return accepted_; }

 private:
  asio::awaitable<void> accept(Script script) {
    while (true) {
      boost::system::error_code ec;
      auto socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      ++accepted_;
      asio::co_spawn(acceptor_.get_executor(), serve(std::move(socket), script), asio::detached);
    }
  }
  static asio::awaitable<void> serve(tcp::socket socket, Script script) {
    try {
      co_await script(socket);
    } catch (const std::exception&) {
      // The client went away first; that is what many of these scripts provoke.
    }
  }

  tcp::acceptor acceptor_;
  int accepted_ = 0;
};

// Reads one request head (and discards it).
inline asio::awaitable<std::string> read_head(tcp::socket& socket) {
  asio::streambuf buffer;
  std::size_t n = co_await asio::async_read_until(socket, buffer, "\r\n\r\n", asio::use_awaitable);
  std::string head(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + n);
  co_return head;
}

inline asio::awaitable<void> write_text(tcp::socket& socket, std::string_view text) {
  co_await asio::async_write(socket, asio::buffer(text.data(), text.size()), asio::use_awaitable);
}

// Sends raw bytes to a server on 127.0.0.1 over a connection of its own and returns all it answers
// until it closes.
inline asio::awaitable<std::string> exchange_raw(std::uint16_t port, std::string bytes) {
  tcp::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
  co_await write_text(socket, bytes);
  std::string reply;
  boost::system::error_code ec;
  co_await asio::async_read(socket, asio::dynamic_buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
  co_return reply;
}

// Turns the loop, a millisecond at a time, until `done` holds.
template <class Done>
asio::awaitable<void> until(Done done) {
  asio::steady_timer poll(co_await asio::this_coro::executor);
  while (!done()) {
    poll.expires_after(std::chrono::milliseconds(1));
    co_await poll.async_wait(asio::use_awaitable);
  }
}

// Whether the work behind `future` has ended.
template <class T>
bool ready(const std::future<T>& future) {
  return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Waits until the loop is torn down: a peer that never answers.
inline asio::awaitable<void> wait_forever() {
  asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await timer.async_wait(asio::use_awaitable);
}

// Open file descriptors of this process, to show that failures leak no socket.
inline int open_descriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count;
}

}  // namespace ornil::rt::testing
