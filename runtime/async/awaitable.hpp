// The coroutine type of the whole library. Asynchronous functions are plain Asio awaitables on the
// type-erased I/O executor, so code written directly against Boost.Asio (sockets made from
// `co_await boost::asio::this_coro::executor`) mixes freely with ours.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace ornil::rt {

template <class T = void>
using Awaitable = boost::asio::awaitable<T, boost::asio::any_io_executor>;

// Done at once: what a function that did its work before returning gives its caller to await.
inline Awaitable<void> ready() { co_return; }

}  // namespace ornil::rt
