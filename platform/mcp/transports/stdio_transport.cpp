#include "platform/mcp/transports/stdio_transport.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "platform/mcp/transports/detail/incoming.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/async/task.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/os/child_process.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/os_errors.hpp"

namespace ornil::mcp {
namespace {

namespace asio = boost::asio;
namespace logging = rt::logging;

logging::Logger& stdio_logger() { return logging::get_logger("mcp.stdio"); }

constexpr std::array<const char*, 7> SAFE_BASE = {"HOME", "LANG", "LOGNAME", "PATH", "SHELL", "TERM", "USER"};

}  // namespace

std::vector<std::pair<std::string, std::string>> child_environment(
    const std::optional<std::vector<std::pair<std::string, std::string>>>& env) {
  std::vector<std::pair<std::string, std::string>> out;
  auto put = [&out](const std::string& name, const std::string& value) {
    for (auto& entry : out) {
      if (entry.first == name) {
        entry.second = value;
        return;
      }
    }
    out.emplace_back(name, value);
  };
  for (const char* name : SAFE_BASE) {
    if (const char* value = std::getenv(name)) put(name, value);
  }
  if (env) {
    for (const auto& [name, value] : *env) put(name, value);
  }
  return out;
}

struct StdioTransport::State {
  State(std::unique_ptr<rt::ChildProcess> process, StdioServerParameters p)
      : child(std::move(process)), parameters(std::move(p)), decoder(parameters.max_line_bytes) {}

  std::unique_ptr<rt::ChildProcess> child;  // its pipes, its exit and its reaping
  StdioServerParameters parameters;
  detail::Incoming incoming;
  rt::Mutex write_turn;
  bool closing = false;
  bool closed = false;
  LineDecoder decoder;
  std::optional<rt::Task<bool>> output_reader;
  std::optional<rt::Task<bool>> error_reader;
  std::optional<rt::Task<bool>> exit_watcher;
  rt::Event ended;  // the connection has ended: the child's output ended, it exited, or close()

  // Set once the child has exited: what its output pipe still holds, at most its capacity, is read
  // without waiting, and then the connection ends.
  bool exited = false;
  size_t left_to_drain = 0;

  // Queues what a read brought, waiting while the queue is full: the child's output is not read
  // meanwhile, so a server that floods us fills its pipe and waits instead of our memory growing.
  rt::Awaitable<void> take(ReceivedMessages received) {
    for (const auto& problem : received.problems)
      stdio_logger().warning("Skipped a line from the server: %s", problem);
    co_await incoming.take(std::move(received));
  }

  // Reads the child's output until it ends. Whatever else ends the reading (an ordinary error of
  // reading or of taking what came) ends the connection too, naming the cause: the requests waiting
  // for their answers fail at once rather than at their time-outs.
  static rt::Awaitable<bool> read_output(std::shared_ptr<State> self) {
    asio::posix::stream_descriptor& output = self->child->output();
    std::array<char, 65536> buffer;
    std::exception_ptr broke;
    try {
      for (;;) {
        boost::system::error_code error;
        size_t n = 0;
        if (self->exited) {
          // What the child wrote before it exited, without waiting for more: a process it started
          // may hold the pipe open, and write to it, for ever.
          if (self->left_to_drain == 0) break;
          n = output.read_some(asio::buffer(buffer.data(), std::min(buffer.size(), self->left_to_drain)),
                               error);
          self->left_to_drain -= n;
        } else {
          std::tie(error, n) =
              co_await output.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
          // The exit watcher stopped this read: read on without waiting.
          if (error == asio::error::operation_aborted && self->exited && !self->closing) error = {};
        }
        if (n > 0) {
          ReceivedMessages received = self->decoder.feed(std::string_view(buffer.data(), n));
          co_await self->take(std::move(received));
        }
        if (error) break;
      }
      ReceivedMessages last = self->decoder.finish();
      co_await self->take(std::move(last));
    } catch (...) {
      broke = rt::current_ordinary_error();
    }
    if (self->closing) {
      self->incoming.close();
    } else if (broke) {
      self->incoming.close(std::make_exception_ptr(
          rt::ConnectionError("The server's output could not be read: " + rt::error_text(broke), broke)));
    } else {
      stdio_logger().debug("The server process closed its output");
      self->incoming.close(std::make_exception_ptr(rt::ConnectionError("The server process exited")));
    }
    if (self->exited) {
      boost::system::error_code ignored;
      output.close(ignored);
    }
    self->ended.set();
    co_return true;
  }

  // Ends the connection the moment the child exits (it is reaped then): a process the server
  // started may still hold its output open, so end of file alone could take for ever. The reader
  // then takes what the pipe still holds and ends the connection with "The server process exited".
  static rt::Awaitable<bool> watch_exit(std::shared_ptr<State> self) {
    co_await self->child->wait_exit();
    if (!self->closing) {
      stdio_logger().debug("The server process exited");
      self->exited = true;
      const int capacity = ::fcntl(self->child->output().native_handle(), F_GETPIPE_SZ);
      self->left_to_drain = capacity > 0 ? static_cast<size_t>(capacity) : 1024 * 1024;
      boost::system::error_code ignored;
      self->child->output().non_blocking(true, ignored);
      self->child->output().cancel(ignored);
    }
    co_return true;
  }

  static rt::Awaitable<bool> read_errors(std::shared_ptr<State> self) {
    std::array<char, 8192> buffer;
    std::string line;
    for (;;) {
      auto [error, n] = co_await self->child->errors().async_read_some(asio::buffer(buffer),
                                                                       asio::as_tuple(asio::use_awaitable));
      for (size_t i = 0; i < n; ++i) {
        if (buffer[i] == '\n') {
          if (!line.empty() && line.back() == '\r') line.pop_back();
          log_error_line(line);
          line.clear();
        } else if (line.size() < 64 * 1024) {
          line.push_back(buffer[i]);
        }
      }
      if (error) break;
    }
    if (!line.empty()) log_error_line(line);
    co_return true;
  }

  // A line of the child's standard error into our log. One whose record fails is dropped: the pipe
  // is read on regardless, or a child that writes much there would block on it.
  static void log_error_line(const std::string& line) {
    try {
      stdio_logger().info("Server stderr: %s", line);
    } catch (...) {
      (void)rt::current_ordinary_error();
    }
  }

  void close_pipes() noexcept {
    boost::system::error_code ignored;
    child->close_input();
    child->output().close(ignored);
    child->errors().close(ignored);
  }
};

rt::Awaitable<std::shared_ptr<StdioTransport>> StdioTransport::open(StdioServerParameters parameters) {
  if (parameters.command.empty()) throw rt::ValueError("Command is required for stdio transport");
  rt::ChildOptions options{{parameters.command}, child_environment(parameters.env), true};
  for (const auto& arg : parameters.args) options.argv.push_back(arg);
  std::unique_ptr<rt::ChildProcess> child;
  try {
    child = co_await rt::ChildProcess::start(std::move(options));
  } catch (const rt::Error& error) {
    // A name without a "/" is looked up on our PATH, which the reader may not know: say where it
    // was looked for, and what finds a program elsewhere.
    const bool looked_up = dynamic_cast<const rt::FileNotFoundError*>(&error) != nullptr &&
                           parameters.command.find('/') == std::string::npos;
    throw rt::ConnectionError("Could not start the server command '" + parameters.command +
                              "': " + error.message() +
                              (looked_up ? " (looked up on PATH; a path to the program works too)" : ""));
  }
  stdio_logger().debug("Started MCP server process %d: %s", static_cast<int64_t>(child->pid()),
                       parameters.command);
  if (!child->exit_watched())
    stdio_logger().debug("No pidfd for the server process; its end is seen at the end of its output");
  auto state = std::make_shared<State>(std::move(child), std::move(parameters));
  if (state->child->exit_watched()) state->exit_watcher.emplace(rt::spawn(State::watch_exit(state)));
  state->output_reader.emplace(rt::spawn(State::read_output(state)));
  state->error_reader.emplace(rt::spawn(State::read_errors(state)));
  co_return std::make_shared<StdioTransport>(state);
}

StdioTransport::~StdioTransport() {
  auto& s = *state_;
  if (!s.closed) {
    s.closing = true;
    s.close_pipes();
    s.child->kill();
    s.closed = true;
  }
}

int StdioTransport::pid() const noexcept { return state_->child->pid(); }

rt::Awaitable<void> StdioTransport::send(JsonRpcMessage message) {
  auto state = state_;
  const std::string line = serialize_line(message);
  // One message at a time on the pipe, so lines never interleave.
  rt::Mutex::Guard turn = co_await state->write_turn.scoped();
  if (state->closing || state->ended.is_set() || !state->child->input().is_open())
    throw rt::ConnectionError("Connection closed");
  // Once begun, the line is written whole even if the sender is cancelled meanwhile: half a line
  // would spoil the next message too. A child that never reads keeps the write until close().
  auto [error, written] = co_await asio::async_write(
      state->child->input(), asio::buffer(line),
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::as_tuple(asio::use_awaitable)));
  (void)written;
  if (error) throw rt::ConnectionError("Could not write to the server process: " + error.message());
}

rt::Awaitable<std::optional<JsonRpcMessage>> StdioTransport::receive() {
  auto state = state_;
  co_return co_await state->incoming.receive();
}

rt::Awaitable<void> StdioTransport::close() {
  auto state = state_;
  if (state->closing) co_return;
  state->closing = true;
  // End of input first: a well-behaved server exits now; then SIGTERM, then SIGKILL.
  const rt::StopStep step =
      co_await state->child->stop(state->parameters.close_timeout, state->parameters.terminate_timeout);
  if (step == rt::StopStep::terminated)
    stdio_logger().debug("The server process did not exit at the end of its input; it ended on SIGTERM");
  else if (step == rt::StopStep::killed)
    stdio_logger().warning("The server process did not stop; it was sent SIGKILL");
  state->close_pipes();
  if (state->output_reader) state->output_reader->cancel();
  if (state->error_reader) state->error_reader->cancel();
  if (state->exit_watcher) state->exit_watcher->cancel();
  state->incoming.close();
  state->ended.set();
  state->closed = true;
}

bool StdioTransport::ended() const noexcept { return state_->ended.is_set(); }

rt::Awaitable<void> StdioTransport::wait_ended() {
  auto state = state_;
  co_await state->ended.wait();
}

}  // namespace ornil::mcp
