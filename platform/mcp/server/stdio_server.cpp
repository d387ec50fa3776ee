#include "platform/mcp/server/stdio_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "platform/mcp/server/serve_connection.hpp"
#include "platform/mcp/transports/transport.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::mcp {
namespace {

namespace asio = boost::asio;
namespace logging = rt::logging;

logging::Logger& logger() { return logging::get_logger("mcp.stdio_server"); }

int duplicate(int fd) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) throw rt::ConnectionError(std::string("Cannot use descriptor: ") + std::strerror(errno));
  return copy;
}

// Our standard input and output as a message transport, for serve_connection.
class StdioStream final : public ClientTransport {
 public:
  StdioStream(asio::any_io_executor executor, const StdioServeOptions& options)
      : input_(executor), output_(executor), decoder_(options.max_line_bytes) {
    const int in = duplicate(options.input_fd);
    int out = -1;
    try {
      out = duplicate(options.output_fd);
    } catch (...) {
      ::close(in);
      throw;
    }
    boost::system::error_code error;
    input_.assign(in, error);
    if (!error) output_.assign(out, error);
    if (error) {
      if (!input_.is_open()) ::close(in);
      ::close(out);
      throw rt::ConnectionError("Cannot serve over these descriptors: " + error.message());
    }
  }

  rt::Awaitable<void> send(JsonRpcMessage message) override {
    const std::string line = serialize_line(message);
    co_await write_line(line);
  }

  rt::Awaitable<std::optional<JsonRpcMessage>> receive() override {
    while (ready_.empty() && !ended_) {
      auto [error, n] =
          co_await input_.async_read_some(asio::buffer(read_buffer_), asio::as_tuple(asio::use_awaitable));
      // Named, not temporaries inside co_await, which GCC 12 may destroy twice.
      ReceivedMessages received;
      if (n > 0) received = decoder_.feed(std::string_view(read_buffer_.data(), n));
      co_await take(std::move(received));
      if (error) {
        if (error != asio::error::eof) logger().debug("Reading standard input failed: %s", error.message());
        ended_ = true;
        ended_event_.set();
        ReceivedMessages last = decoder_.finish();
        co_await take(std::move(last));
      }
    }
    if (ready_.empty()) co_return std::nullopt;
    std::optional<JsonRpcMessage> message(std::move(ready_.front()));
    ready_.pop_front();
    co_return message;
  }

  rt::Awaitable<void> close() override {
    boost::system::error_code ignored;
    input_.close(ignored);
    output_.close(ignored);
    ended_event_.set();
    co_return;
  }

  // Ended once standard input has, or close() was called.
  bool ended() const noexcept override { return ended_event_.is_set(); }
  rt::Awaitable<void> wait_ended() override { co_await ended_event_.wait(); }

 private:
  rt::Awaitable<void> write_line(const std::string& line) {
    // One line at a time, so answers from concurrent requests never interleave.
    rt::Mutex::Guard turn = co_await write_turn_.scoped();
    if (!output_.is_open()) throw rt::ConnectionError("Connection closed");
    auto [error, written] =
        co_await asio::async_write(output_, asio::buffer(line), asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (error) throw rt::ConnectionError("Could not write to standard output: " + error.message());
  }

  // Keeps the messages and answers each bad line at once: there is no request to wait for.
  rt::Awaitable<void> take(ReceivedMessages received) {
    for (auto& message : received.messages) ready_.push_back(std::move(message));
    for (size_t i = 0; i < received.problems.size(); ++i) {
      logger().warning("Refused a line from the client: %s", received.problems[i]);
      const int64_t code = received.problem_codes[i];
      const std::string refusal = serialize_line(make_error_response(
          received.problem_ids[i], code, code == PARSE_ERROR ? "Parse error" : "Invalid Request"));
      try {
        co_await write_line(refusal);
      } catch (...) {
        (void)rt::current_ordinary_error();  // the client is gone; reading finds that out
      }
    }
  }

  asio::posix::stream_descriptor input_;
  asio::posix::stream_descriptor output_;
  LineDecoder decoder_;
  // A member, not a local of receive(): a coroutine keeps its locals in its heap frame, so a local
  // buffer would be allocated anew with every message.
  std::vector<char> read_buffer_ = std::vector<char>(64 * 1024);
  std::deque<JsonRpcMessage> ready_;
  bool ended_ = false;
  rt::Event ended_event_;
  rt::Mutex write_turn_;
};

}  // namespace

rt::Awaitable<void> serve_stdio(std::shared_ptr<const McpServer> server) {
  StdioServeOptions options;
  co_await serve_stdio(std::move(server), options);
}

rt::Awaitable<void> serve_stdio(std::shared_ptr<const McpServer> server, StdioServeOptions options) {
  // A client that goes away must fail our writes, not end this process.
  ::signal(SIGPIPE, SIG_IGN);
  auto stream = std::make_shared<StdioStream>(co_await asio::this_coro::executor, options);
  logger().debug("Serving MCP over standard input and output");
  co_await serve_connection(std::move(server), stream, options.max_requests_in_flight);
  co_await stream->close();
}

}  // namespace ornil::mcp
