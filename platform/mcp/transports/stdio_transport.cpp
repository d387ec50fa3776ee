#include "platform/mcp/transports/stdio_transport.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "runtime/async/channel.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/value/errors.hpp"

extern char** environ;

namespace ornil::mcp {
namespace {

namespace asio = boost::asio;
namespace logging = rt::logging;

logging::Logger& logger() { return logging::get_logger("mcp.stdio"); }

constexpr std::array<const char*, 7> SAFE_BASE = {"HOME", "LANG", "LOGNAME", "PATH", "SHELL", "TERM", "USER"};

// Writing to a child that has gone must fail the write, not kill this process.
void ignore_sigpipe() {
  static const bool done = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

void make_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw rt::ConnectionError(std::string("Could not create a pipe: ") + std::strerror(errno));
  pipe.read = fds[0];
  pipe.write = fds[1];
}

int release(int& fd) { return std::exchange(fd, -1); }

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
  State(asio::any_io_executor executor, int in, int out, int err, pid_t child, StdioServerParameters p)
      : input(executor, in),
        output(executor, out),
        errors(executor, err),
        exit_watch(executor),
        pid(child),
        parameters(std::move(p)),
        decoder(parameters.max_line_bytes) {}

  asio::posix::stream_descriptor input;   // the child's standard input
  asio::posix::stream_descriptor output;  // its standard output
  asio::posix::stream_descriptor errors;  // its standard error
  // A pidfd of the child, readable once it has exited; closed when the system offers none.
  asio::posix::stream_descriptor exit_watch;
  pid_t pid;
  StdioServerParameters parameters;
  rt::Channel<JsonRpcMessage> incoming;
  rt::Mutex write_turn;
  bool closing = false;
  bool closed = false;
  LineDecoder decoder;
  std::optional<rt::Task<bool>> output_reader;
  std::optional<rt::Task<bool>> error_reader;
  std::optional<rt::Task<bool>> exit_watcher;
  rt::Event exited;  // the child has exited and is reaped (only while exit_watch is open)
  rt::Event ended;   // the connection has ended: the child's output ended, it exited, or close()

  void take(ReceivedMessages received) {
    for (auto& message : received.messages) incoming.push(std::move(message));
    for (const auto& problem : received.problems)
      logger().warning("Skipped a line from the server: %s", problem);
  }

  static rt::Awaitable<bool> read_output(std::shared_ptr<State> self) {
    std::array<char, 65536> buffer;
    for (;;) {
      auto [error, n] =
          co_await self->output.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      if (n > 0) self->take(self->decoder.feed(std::string_view(buffer.data(), n)));
      if (error) break;
    }
    self->take(self->decoder.finish());
    if (self->closing) {
      self->incoming.close();
    } else {
      logger().debug("The server process closed its output");
      self->incoming.close(std::make_exception_ptr(rt::ConnectionError("The server process exited")));
    }
    self->ended.set();
    co_return true;
  }

  // Waits for the child's exit, reaps it at once and ends the connection: a process the server
  // started may still hold its output open, so end of file alone could take for ever.
  static rt::Awaitable<bool> watch_exit(std::shared_ptr<State> self) {
    auto [error] = co_await self->exit_watch.async_wait(asio::posix::descriptor_base::wait_read,
                                                        asio::as_tuple(asio::use_awaitable));
    if (error) co_return true;  // closed: whoever closed it reaps the child
    self->reap();
    self->exited.set();
    if (!self->closing) {
      logger().debug("The server process exited");
      self->drain_output();
      // The reader then ends, and with it the connection, with "The server process exited".
      boost::system::error_code ignored;
      self->output.close(ignored);
    }
    co_return true;
  }

  // Takes what the child wrote before it exited and still waits in the pipe, without waiting for more.
  void drain_output() {
    boost::system::error_code error;
    output.non_blocking(true, error);
    std::array<char, 65536> buffer;
    while (!error) {
      const size_t n = output.read_some(asio::buffer(buffer), error);
      if (n > 0) take(decoder.feed(std::string_view(buffer.data(), n)));
    }
  }

  static rt::Awaitable<bool> read_errors(std::shared_ptr<State> self) {
    std::array<char, 8192> buffer;
    std::string line;
    for (;;) {
      auto [error, n] =
          co_await self->errors.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      for (size_t i = 0; i < n; ++i) {
        if (buffer[i] == '\n') {
          if (!line.empty() && line.back() == '\r') line.pop_back();
          logger().info("Server stderr: %s", line);
          line.clear();
        } else if (line.size() < 64 * 1024) {
          line.push_back(buffer[i]);
        }
      }
      if (error) break;
    }
    if (!line.empty()) logger().info("Server stderr: %s", line);
    co_return true;
  }

  // True once the child has exited (and is reaped).
  bool reap() {
    if (pid <= 0) return true;
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) {
      pid = -1;
      return true;
    }
    return false;
  }

  rt::Awaitable<bool> wait_exit(double seconds) {
    if (exit_watch.is_open()) {
      try {
        rt::Awaitable<void> exit = exited.wait();
        co_await rt::wait_for(std::move(exit), seconds);
      } catch (const rt::TimeoutError&) {
      }
      co_return reap();
    }
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const rt::Deadline deadline = rt::deadline_after(seconds, "exit wait");
    while (!reap()) {
      if (std::chrono::steady_clock::now() >= deadline) co_return false;
      timer.expires_after(std::chrono::milliseconds(10));
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return true;
  }

  // Ends the child at once, for a destructor that cannot wait.
  void kill_now() noexcept {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
      pid = -1;
    }
  }

  void close_descriptors() noexcept {
    boost::system::error_code ignored;
    input.close(ignored);
    output.close(ignored);
    errors.close(ignored);
    exit_watch.close(ignored);
  }
};

rt::Awaitable<std::shared_ptr<StdioTransport>> StdioTransport::open(StdioServerParameters parameters) {
  if (parameters.command.empty()) throw rt::ValueError("Command is required for stdio transport");
  ignore_sigpipe();
  Pipe in, out, err;
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child starts with no blocked signals and SIGPIPE at its default, whatever we set.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_text;
  argv_text.push_back(parameters.command);
  for (const auto& arg : parameters.args) argv_text.push_back(arg);
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [name, value] : child_environment(parameters.env)) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int failed =
      ::posix_spawnp(&pid, parameters.command.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    throw rt::ConnectionError("Could not start the server command '" + parameters.command +
                              "': " + std::strerror(failed));
  }
  logger().debug("Started MCP server process %d: %s", static_cast<int64_t>(pid), parameters.command);

  // The child's ends belong to the child now.
  ::close(release(in.read));
  ::close(release(out.write));
  ::close(release(err.write));
  auto executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<State>(executor, release(in.write), release(out.read), release(err.read), pid,
                                       std::move(parameters));
  // The system call itself: glibc 2.36 declares pidfd_open() without C linkage for C++.
  if (const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); pidfd >= 0) {
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    state->exit_watch.assign(pidfd);
    state->exit_watcher.emplace(rt::spawn(State::watch_exit(state)));
  } else {
    logger().debug("No pidfd for the server process (%s); its end is seen at the end of its output",
                   std::string(std::strerror(errno)));
  }
  state->output_reader.emplace(rt::spawn(State::read_output(state)));
  state->error_reader.emplace(rt::spawn(State::read_errors(state)));
  co_return std::make_shared<StdioTransport>(state);
}

StdioTransport::~StdioTransport() {
  auto& s = *state_;
  if (!s.closed) {
    s.closing = true;
    s.close_descriptors();
    s.kill_now();
    s.closed = true;
  }
}

int StdioTransport::pid() const noexcept { return state_->pid; }

rt::Awaitable<void> StdioTransport::send(JsonRpcMessage message) {
  auto state = state_;
  const std::string line = serialize_line(message);
  // One message at a time on the pipe, so lines never interleave.
  rt::Mutex::Guard turn = co_await state->write_turn.scoped();
  if (state->closing || state->ended.is_set() || !state->input.is_open())
    throw rt::ConnectionError("Connection closed");
  auto [error, written] =
      co_await asio::async_write(state->input, asio::buffer(line), asio::as_tuple(asio::use_awaitable));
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
  boost::system::error_code ignored;
  state->input.close(ignored);  // end of input: a well-behaved server exits now
  if (!co_await state->wait_exit(state->parameters.close_timeout)) {
    logger().debug("The server process did not exit; sending SIGTERM");
    ::kill(state->pid, SIGTERM);
    if (!co_await state->wait_exit(state->parameters.terminate_timeout)) {
      logger().warning("The server process did not stop; sending SIGKILL");
      state->kill_now();
    }
  }
  state->close_descriptors();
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
