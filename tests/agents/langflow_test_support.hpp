// What the Langflow tests share: the text of an expected error, an address nobody listens on, and
// reading a stream to its end.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "runtime/async/awaitable.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/stream.hpp"

namespace ornil_agents::testing {

// Runs `f`, which must raise E; gives the error's text ("" and a failure when it does not).
template <class E, class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "another error: " << e.what();
    return {};
  }
  ADD_FAILURE() << "no error";
  return {};
}

// "http://127.0.0.1:<port>" for a port that was free a moment ago and has no listener now.
inline std::string closed_port_url() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  acceptor.close();
  return "http://127.0.0.1:" + std::to_string(port);
}

template <class T>
ornil::rt::Awaitable<std::vector<T>> collect(ornil::rt::AsyncStream<T> stream) {
  std::vector<T> out;
  while (auto item = co_await stream.next()) out.push_back(std::move(*item));
  co_return out;
}

// Every item of the stream, on a loop of this thread's own.
template <class T>
std::vector<T> read_all(ornil::rt::AsyncStream<T> stream) {
  return ornil::rt::run(collect(std::move(stream)));
}

}  // namespace ornil_agents::testing
