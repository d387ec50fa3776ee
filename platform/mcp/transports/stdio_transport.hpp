// The stdio transport: the server is a child process that reads messages on its standard input and
// writes them on its standard output, one JSON text a line. Its standard error is its log, passed to
// ours (logger "mcp.stdio", INFO) line by line.
//
// The command is started as an rt::ChildProcess (runtime/os/child_process.hpp: by argv with a PATH
// lookup, no shell), with the given arguments, and with only the given environment laid over a
// small safe base taken from ours (HOME, LANG, LOGNAME, PATH, SHELL, TERM, USER), so secrets in our
// environment do not leak to a server. Closing closes the child's standard input and waits for it
// to exit; then sends SIGTERM, and last SIGKILL, each after its time limit; the child is always
// reaped and every descriptor closed.
//
// The child's exit is watched on the loop: when it exits, it is reaped at once and the connection
// ends, even while a process it started still holds its output open, so pending requests fail then
// instead of waiting for that process.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/mcp/transports/transport.hpp"
#include "platform/mcp/types/framing.hpp"

namespace ornil::mcp {

struct StdioServerParameters {
  std::string command;
  std::vector<std::string> args{};
  // Variables for the child, over the safe base; none gives the base alone.
  std::optional<std::vector<std::pair<std::string, std::string>>> env{};
  // Seconds to wait for the child to exit after its input is closed, then after SIGTERM.
  double close_timeout = 2.0;
  double terminate_timeout = 2.0;
  size_t max_line_bytes = DEFAULT_MAX_LINE_BYTES;
};

// The environment a child gets: the safe base from ours, then `env` over it.
std::vector<std::pair<std::string, std::string>> child_environment(
    const std::optional<std::vector<std::pair<std::string, std::string>>>& env);

class StdioTransport final : public ClientTransport {
 public:
  // Starts the command. rt::ValueError for an empty command; rt::ConnectionError when it cannot be
  // started (not found, not executable); for a command without a "/" that is not found, its text
  // says it was looked up on PATH.
  static rt::Awaitable<std::shared_ptr<StdioTransport>> open(StdioServerParameters parameters);
  ~StdioTransport() override;

  // rt::ConnectionError once the child has ended or its input is closed.
  rt::Awaitable<void> send(JsonRpcMessage message) override;
  // rt::ConnectionError "The server process exited" when the child ended without our close(), or
  // naming the cause when reading its output failed otherwise (the connection ends then too).
  rt::Awaitable<std::optional<JsonRpcMessage>> receive() override;
  rt::Awaitable<void> close() override;
  bool ended() const noexcept override;
  rt::Awaitable<void> wait_ended() override;

  // The child's process id until it is reaped, -1 afterwards.
  int pid() const noexcept;

  struct State;
  explicit StdioTransport(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ornil::mcp
