// What the framework clients share over the facade: each server's MCP tools converted into the
// framework's own tools on their first request and kept per server until clean-up, every server's
// tools in table order, and a clean-up that empties that cache whatever the facade's clean-up did.
// A client passes what differs in a FrameworkAdapter: its tool type, its conversion, its logger and
// the words of its log lines.
//
//   rt::Awaitable<Tools> MyClient::get_tools(std::string server) {
//     co_return co_await framework_tools(*this, _my_tools_cache, adapter(*this), std::move(server));
//   }
//   rt::Awaitable<void> MyClient::cleanup() { co_await framework_cleanup(*this, _my_tools_cache, adapter(*this)); }
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ornil_agents/mcp/client/base_mcp_client.hpp"
#include "platform/mcp/types/tool.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::mcp::client {

template <class ToolPtr>
struct FrameworkAdapter {
  using Tools = std::vector<ToolPtr>;
  // Server name → its converted tools, as first converted.
  using Cache = std::map<std::string, Tools>;

  ornil::rt::logging::Logger& logger;
  std::string client_name;   // in "Cleaning up <client_name> resources"
  std::string cleanup_done;  // the clean-up's last line
  std::string cached_kind;   // in "Using cached <cached_kind> for server '<server>'"
  std::string kind;  // in "Cached <n> <kind> for server '<server>'" and "Retrieved <n> total <kind> ..."
  // The framework's tool for one MCP tool listed by a server.
  std::function<ToolPtr(const ornil::mcp::Tool&, const std::string& server)> convert;
  // The converted tool as "Converted MCP tool '<name>' to <it> for server '<server>'" names it.
  std::function<std::string(const ToolPtr&)> describe;
};

// One server's converted tools: from the cache, else converted from its session's listing and
// cached (an unknown server or a failed listing caches an empty list). A failed conversion caches
// nothing and raises.
template <class ToolPtr>
ornil::rt::Awaitable<std::vector<ToolPtr>> cached_server_tools(
    BaseMCPClient& client, typename FrameworkAdapter<ToolPtr>::Cache& cache,
    const FrameworkAdapter<ToolPtr>& adapter, std::string server) {
  if (auto cached = cache.find(server); cached != cache.end()) {
    adapter.logger.debug("Using cached " + adapter.cached_kind + " for server '" + server + "'");
    co_return cached->second;
  }
  adapter.logger.info("Converting and caching tools for server '" + server + "'");
  const std::vector<ornil::mcp::Tool> raw = co_await client.get_raw_mcp_tools(server);
  std::vector<ToolPtr> converted;
  for (const ornil::mcp::Tool& tool : raw) {
    converted.push_back(adapter.convert(tool, server));
    adapter.logger.info("Converted MCP tool '" + tool.name + "' to " + adapter.describe(converted.back()) +
                        " for server '" + server + "'");
  }
  cache[server] = converted;
  adapter.logger.debug("Cached " + std::to_string(converted.size()) + " " + adapter.kind + " for server '" +
                       server + "'");
  co_return converted;
}

// One server's converted tools (a non-empty name), or every server's in table order (""): a server
// whose conversion fails is logged and left out. Initialises the client first when needed.
template <class ToolPtr>
ornil::rt::Awaitable<std::vector<ToolPtr>> framework_tools(BaseMCPClient& client,
                                                           typename FrameworkAdapter<ToolPtr>::Cache& cache,
                                                           const FrameworkAdapter<ToolPtr>& adapter,
                                                           std::string server) {
  if (!client.is_initialized()) co_await client.initialize();
  if (!server.empty()) co_return co_await cached_server_tools(client, cache, adapter, std::move(server));
  std::vector<ToolPtr> all;
  const std::vector<std::string> names = client.servers().keys();
  for (const std::string& name : names) {
    try {
      std::vector<ToolPtr> tools = co_await cached_server_tools(client, cache, adapter, name);
      all.insert(all.end(), tools.begin(), tools.end());
    } catch (...) {
      std::exception_ptr error = ornil::rt::current_ordinary_error();
      adapter.logger.warning("Failed to get tools from server '" + name +
                             "': " + ornil::rt::error_text(error));
    }
  }
  adapter.logger.debug("Retrieved " + std::to_string(all.size()) + " total " + adapter.kind + " from " +
                       std::to_string(names.size()) + " servers");
  co_return all;
}

// The facade's clean-up, whose ordinary errors are only logged, then an empty cache; a cancellation
// propagates once the cache is empty.
template <class ToolPtr>
ornil::rt::Awaitable<void> framework_cleanup(BaseMCPClient& client,
                                             typename FrameworkAdapter<ToolPtr>::Cache& cache,
                                             const FrameworkAdapter<ToolPtr>& adapter) {
  adapter.logger.info("Cleaning up " + adapter.client_name + " resources");
  std::exception_ptr cancelled;
  try {
    co_await client.BaseMCPClient::cleanup();
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    if (ornil::rt::is_cancellation(error))
      cancelled = error;
    else
      adapter.logger.log(ornil::rt::logging::ERROR,
                         ornil::rt::Value("Error during base " + adapter.client_name +
                                          " cleanup: " + ornil::rt::error_text(error)),
                         {}, {.extra = {}, .exc_info = error});
  }
  cache.clear();
  adapter.logger.info(adapter.cleanup_done);
  if (cancelled) std::rethrow_exception(cancelled);
}

}  // namespace ornil_agents::mcp::client
