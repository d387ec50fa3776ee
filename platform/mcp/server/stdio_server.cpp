#include "platform/mcp/server/stdio_server.hpp"

#include <signal.h>

#include <deque>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "platform/mcp/server/serve_connection.hpp"
#include "platform/mcp/transports/transport.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/os/descriptor_io.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/os_errors.hpp"

namespace ornil::mcp {
namespace {

namespace asio = boost::asio;
namespace logging = rt::logging;

logging::Logger& stdio_server_logger() { return logging::get_logger("mcp.stdio_server"); }

// Our standard input and output as a message transport, for serve_connection. Both are read and
// written without changing their status flags (rt::DescriptorReader, rt::DescriptorWriter): a
// terminal or a shell's `2>&1` shares them with standard error, whose writes would fail while the
// client is behind if they were made non-blocking.
class StdioStream final : public ClientTransport {
 public:
  StdioStream(asio::any_io_executor executor, const StdioServeOptions& options)
      : input_(open<rt::DescriptorReader>(executor, options.input_fd)),
        output_(open<rt::DescriptorWriter>(executor, options.output_fd)),
        decoder_(options.max_line_bytes) {}

  rt::Awaitable<void> send(JsonRpcMessage message) override {
    const std::string line = serialize_line(message);
    co_await write_line(line);
  }

  rt::Awaitable<std::optional<JsonRpcMessage>> receive() override {
    while (ready_.empty() && !ended_ && !closed_) {
      std::size_t n = 0;
      bool failed = false;
      try {
        n = co_await input_.read_some(read_buffer_);
      } catch (const rt::OSError& error) {
        stdio_server_logger().debug("Reading standard input failed: %s", error.what());
        failed = true;
      }
      // Named, not temporaries inside co_await, which GCC 12 may destroy twice.
      ReceivedMessages received;
      if (n > 0) received = decoder_.feed(std::string_view(read_buffer_.data(), n));
      co_await take(std::move(received));
      if (n == 0 || failed) {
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

  // The descriptors are released with the stream, once nothing reads or writes them any more.
  rt::Awaitable<void> close() override {
    closed_ = true;
    ended_event_.set();
    co_return;
  }

  // Ended once standard input has, or close() was called.
  bool ended() const noexcept override { return ended_event_.is_set(); }
  rt::Awaitable<void> wait_ended() override { co_await ended_event_.wait(); }

 private:
  template <class Stream>
  static Stream open(asio::any_io_executor executor, int fd) {
    try {
      return Stream(std::move(executor), fd);
    } catch (const rt::OSError& error) {
      throw rt::ConnectionError(std::string("Cannot serve over these descriptors: ") + error.what());
    }
  }

  rt::Awaitable<void> write_line(const std::string& line) {
    // One line at a time, so answers from concurrent requests never interleave.
    rt::Mutex::Guard turn = co_await write_turn_.scoped();
    if (closed_) throw rt::ConnectionError("Connection closed");
    try {
      co_await output_.write_all(line);
    } catch (const rt::OSError& error) {
      throw rt::ConnectionError(std::string("Could not write to standard output: ") + error.what());
    }
  }

  // Keeps the messages and answers each bad line at once: there is no request to wait for.
  rt::Awaitable<void> take(ReceivedMessages received) {
    for (auto& message : received.messages) ready_.push_back(std::move(message));
    for (size_t i = 0; i < received.problems.size(); ++i) {
      stdio_server_logger().warning("Refused a line from the client: %s", received.problems[i]);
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

  rt::DescriptorReader input_;
  rt::DescriptorWriter output_;
  LineDecoder decoder_;
  // A member, not a local of receive(): a coroutine keeps its locals in its heap frame, so a local
  // buffer would be allocated anew with every message.
  std::vector<char> read_buffer_ = std::vector<char>(64 * 1024);
  std::deque<JsonRpcMessage> ready_;
  bool ended_ = false;
  bool closed_ = false;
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
  stdio_server_logger().debug("Serving MCP over standard input and output");
  co_await serve_connection(std::move(server), stream, options.max_requests_in_flight);
  co_await stream->close();
}

}  // namespace ornil::mcp
