// Lines of a pipe read on the loop, so a child's output arrives while the loop runs other tasks.
//
//   auto ex = co_await boost::asio::this_coro::executor;
//   AsyncLineReader reader(ex, peer.stdout_fd());
//   while (auto line = co_await reader.read_line()) use(*line);
#pragma once

#include <unistd.h>

#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/async/awaitable.hpp"

namespace ornil::testing {

class AsyncLineReader {
 public:
  // Reads a duplicate of `fd`; the caller keeps its own.
  AsyncLineReader(boost::asio::any_io_executor executor, int fd) : pipe_(std::move(executor), dup(fd)) {}

  // The next line without its line end; none at the end of the output.
  ornil::rt::Awaitable<std::optional<std::string>> read_line() {
    auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
    auto [error, size] =
        co_await boost::asio::async_read_until(pipe_, boost::asio::dynamic_buffer(buffer_), '\n', token);
    if (error && size == 0) co_return std::nullopt;
    std::string line = buffer_.substr(0, size ? size - 1 : 0);
    buffer_.erase(0, size);
    co_return line;
  }

 private:
  boost::asio::posix::stream_descriptor pipe_;
  std::string buffer_;
};

}  // namespace ornil::testing
