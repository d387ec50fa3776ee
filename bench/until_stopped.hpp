// How a bench program that serves (`... server`, started by a driver) knows to stop: SIGTERM or
// SIGINT, or the end of its standard input, so that it also ends when its driver dies.
#pragma once

#include <csignal>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/async/awaitable.hpp"
#include "runtime/os/line_input.hpp"

namespace ornil::bench {

// Returns once one of them happens, watched on the loop.
inline rt::Awaitable<void> until_stopped() {
  using namespace boost::asio::experimental::awaitable_operators;
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::signal_set signals(executor, SIGINT, SIGTERM);
  rt::StdinLineReader input(executor);
  auto input_end = [&]() -> rt::Awaitable<void> {
    while (co_await input.read_line()) {
    }
  };
  co_await (signals.async_wait(boost::asio::use_awaitable) || input_end());
}

}  // namespace ornil::bench
