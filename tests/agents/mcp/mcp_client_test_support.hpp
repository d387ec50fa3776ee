// Shared by the tests of ornil_agents/mcp/client: running a coroutine, reading the captured logs,
// and the answers a scripted peer gives.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/mcp/types/jsonrpc.hpp"
#include "platform/mcp/types/tool.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "tests/support/failure_of.hpp"
#include "tests/support/log_capture.hpp"

namespace ornil::testing {

// Runs `body()` (a coroutine returning Awaitable<void>) on a fresh loop.
template <class Body>
void run(Body body) {
  ornil::rt::run_blocking(body());
}

// Captures every line of the MCP client modules, DEBUG included.
class McpClientLogs : public LogCapture {
 public:
  McpClientLogs() : LogCapture(ornil_agents::utils::LoggerManager().get_logger("ornil_agents.mcp.client")) {}

  bool has(int level, const std::string& message) const {
    const auto lines = messages(level);
    return std::find(lines.begin(), lines.end(), message) != lines.end();
  }
  int count(int level, const std::string& message) const {
    const auto lines = messages(level);
    return static_cast<int>(std::count(lines.begin(), lines.end(), message));
  }
  // Whether a line holds `text` anywhere (for texts that must never appear).
  bool mentions(const std::string& text) const {
    for (const auto& line : messages())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
};

// Raises `failure` again; returns when there is none (so EXPECT_THROW reports "throws nothing").
inline void rethrow(const std::exception_ptr& failure) {
  if (failure) std::rethrow_exception(failure);
}

// The text form of what a coroutine raised, "" when it raised nothing.
template <class Awaitable>
ornil::rt::Awaitable<std::string> error_of(Awaitable work) {
  const std::exception_ptr failure = co_await failure_of(std::move(work));
  co_return ornil::rt::error_text(failure);
}

// Answers of a scripted peer.
inline ornil::mcp::JsonRpcMessage answer(const ornil::mcp::JsonRpcRequest& request, ornil::rt::Map result) {
  return ornil::mcp::JsonRpcResponse(request.id, std::move(result));
}

inline ornil::mcp::JsonRpcMessage initialize_answer(const ornil::mcp::JsonRpcRequest& request,
                                                    ornil::rt::Map capabilities) {
  return answer(
      request, ornil::rt::Map{
                   {"protocolVersion", "2025-06-18"},
                   {"capabilities", ornil::rt::Value(std::move(capabilities))},
                   {"serverInfo", ornil::rt::Value(ornil::rt::Map{{"name", "scripted"}, {"version", "1"}})}});
}

inline ornil::rt::Value tool_entry(const std::string& name) {
  return ornil::rt::Value(
      ornil::rt::Map{{"name", name}, {"inputSchema", ornil::rt::Value(ornil::rt::Map{{"type", "object"}})}});
}

inline std::vector<std::string> names_of(const std::vector<ornil::mcp::Tool>& tools) {
  std::vector<std::string> out;
  for (const auto& tool : tools) out.push_back(tool.name);
  return out;
}

}  // namespace ornil::testing
