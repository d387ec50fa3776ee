// MCP servers: registering them, the client built from them, and setting their tools up on a run.
//
// The client's connections belong to the loop its tools were registered on. Each blocking run has a
// loop of its own, so a run on another loop than the client's rebuilds the client through the
// kind's hook and registers again, rather than using connections of a loop that is gone. Every
// change of the table bumps a generation; a set-up marks its work done only when no change came
// while it ran, so servers registered meanwhile get their tools on the next run.
#include <exception>
#include <utility>

#include "ornil_agents/agent/base_agent.hpp"
#include "ornil_agents/agent/detail/base_agent_logger.hpp"
#include "ornil_agents/mcp/client/base_mcp_client.hpp"
#include "runtime/async/loop.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
using mcp::client::BaseMCPClient;

namespace {

rt::Awaitable<void> dispose(std::shared_ptr<BaseMCPClient> client) { co_await client->cleanup(); }

}  // namespace

void BaseAgent::add_mcp_server(const rt::Map& mcp_config) {
  if (mcp_config.empty()) throw rt::ValueError("MCP configuration must not be empty or None");
  for (const auto& [server, config] : mcp_config) {
    if (_mcp_config.contains(server))
      throw rt::KeyError("Server '" + server + "' already exists in MCP configuration");
    if (!config.is_map())
      throw rt::ValueError("Configuration for server '" + server + "' must be a dictionary");
    if (config.as_map().empty())
      throw rt::ValueError("Configuration for server '" + server + "' must not be empty");
    if (!config.contains("url") && !config.contains("command"))
      throw rt::ValueError("Server '" + server +
                           "' missing required configuration: must have either 'url' or 'command'");
  }
  for (const auto& [server, config] : mcp_config) _mcp_config.set(server, config);
  ++_mcp_generation;
  _initialize_mcp_client();
  _mcp_tools_initialized = false;
}

void BaseAgent::set_mcp_config(const rt::Value& mcp_config) {
  AgentInterface::set_mcp_config(mcp_config);
  ++_mcp_generation;
  _mcp_tools_initialized = false;
  if (!_mcp_config.empty())
    _initialize_mcp_client();
  else
    _set_mcp_client_safely(nullptr);
}

rt::Awaitable<void> BaseAgent::initialize_mcp_tools() { co_await _ensure_mcp_tools_initialized(); }

rt::Awaitable<void> BaseAgent::_register_mcp_tools() { co_return; }

void BaseAgent::_set_mcp_client_safely(std::shared_ptr<BaseMCPClient> new_client) {
  std::shared_ptr<BaseMCPClient> previous = std::exchange(mcp_client, std::move(new_client));
  if (previous == mcp_client) return;
  _mcp_client_loop = 0;  // the new client is not connected anywhere yet
  if (!previous) return;
  if (rt::loop_running()) {
    rt::spawn(dispose(std::move(previous)));  // not awaited: the task owns the old client
    return;
  }
  try {
    rt::run_blocking(dispose(std::move(previous)));
  } catch (...) {
    rt::current_ordinary_error();
  }
}

bool BaseAgent::mcp_tools_ready() const noexcept {
  const bool client_of_another_loop =
      mcp_client && _mcp_client_loop != 0 && _mcp_client_loop != rt::current_loop_id();
  return _mcp_tools_initialized && !client_of_another_loop;
}

rt::Awaitable<void> BaseAgent::_ensure_mcp_tools_initialized() {
  if (mcp_tools_ready()) co_return;
  rt::Mutex::Guard guard = co_await _mcp_init_lock.scoped();
  if (mcp_tools_ready()) co_return;
  const std::uint64_t generation = _mcp_generation;
  if (mcp_client && _mcp_client_loop != 0 && _mcp_client_loop != rt::current_loop_id()) {
    // The client of a loop that is gone: disposed of here and now (a task of its own might not get
    // its turn before this loop ends), then the kind builds one for this loop.
    std::shared_ptr<BaseMCPClient> stale = std::exchange(mcp_client, nullptr);
    _mcp_client_loop = 0;
    _mcp_tools_initialized = false;
    try {
      co_await dispose(std::move(stale));
    } catch (...) {
      rt::current_ordinary_error();
    }
    _initialize_mcp_client();
  }
  co_await _handle_mcp_client_initialization();
  if (!mcp_client) co_return;
  co_await _perform_mcp_tool_registration(generation);
}

rt::Awaitable<void> BaseAgent::_handle_mcp_client_initialization() {
  if (mcp_client) co_return;
  auto& log = detail::base_agent_logger();
  if (_mcp_config.empty()) {
    log.debug("Agent '" + name + "': MCP client not configured; skipping MCP tool registration");
    _mcp_tools_initialized = true;
    co_return;
  }
  _initialize_mcp_client();
  if (!mcp_client) log.warning("Agent '" + name + "': MCP config present but agent type doesn't support MCP");
}

rt::Awaitable<void> BaseAgent::_perform_mcp_tool_registration(std::uint64_t generation) {
  _mcp_client_loop = rt::current_loop_id();
  std::exception_ptr failure;
  try {
    co_await _register_mcp_tools();
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  if (failure) {
    const std::string text = rt::error_text(failure);
    detail::base_agent_logger().log(rt::logging::ERROR,
                                    "Agent '" + name + "': Failed to initialize MCP tools: " + text, {},
                                    {.exc_info = failure});
    throw rt::RuntimeError("Agent '" + name + "': MCP tool initialization failed: " + text, failure);
  }
  if (generation == _mcp_generation) _mcp_tools_initialized = true;
}

}  // namespace ornil_agents::agent
