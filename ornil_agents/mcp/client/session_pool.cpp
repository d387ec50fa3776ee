/*
 * Keeps a table of server sessions behind one coroutine lock, taken for creating, closing and
 * copying the table but not for plain lookups. initialize_all_sessions sends its entries one by
 * one through initialize_single_session to get_or_create_session, and after a failure calls
 * close_all_sessions; both ends take the lock, so it must not hold it itself. Tool listing works
 * on a copy of the table and asks the sessions concurrently, without the lock. Errors are parked
 * in exception_ptr variables where cleanup follows, because a coroutine cannot co_await inside a
 * catch block.
 */
#include "ornil_agents/mcp/client/session_pool.hpp"

#include <exception>
#include <functional>
#include <optional>

#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/async/gather.hpp"
#include "runtime/async/task.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::mcp::client {

namespace rt = ornil::rt;
namespace omcp = ornil::mcp;

namespace {

rt::logging::Logger& session_pool_logger() {
  static rt::logging::Logger& instance =
      utils::LoggerManager().get_logger("ornil_agents.mcp.client.session_pool");
  return instance;
}

// One server's share of get_all_tools: its tools, none when it was skipped, or its failure.
struct Listing {
  std::optional<std::vector<omcp::Tool>> tools;
  std::exception_ptr failure;
};

}  // namespace

// Linear scan of a vector, which keeps the order of storing; null means no such name. It takes no
// lock, so callers that must not race with a change hold lock_ around it.
SessionPtr MCPSessionPool::find(const std::string& server_name) const {
  for (const auto& [name, session] : sessions)
    if (name == server_name) return session;
  return nullptr;
}

// Compares the pointer, not just the name: when "files" was closed and created again, the old
// session no longer counts as held.
bool MCPSessionPool::holds(const std::string& server_name, const SessionPtr& session) const {
  return find(server_name) == session;
}

rt::Awaitable<SessionPtr> MCPSessionPool::get_or_create_session(std::string server_name,
                                                                MCPConfiguration config) {
  // Held across the initialisation below, so a second caller asking for the same name waits here
  // and then finds the stored session instead of building another.
  rt::Mutex::Guard guard = co_await lock_.scoped();
  if (SessionPtr stored = find(server_name)) {
    session_pool_logger().debug("Reusing existing session for " + server_name);
    co_return stored;
  }
  session_pool_logger().info("Creating new session for " + server_name);
  auto session = std::make_shared<PersistentMCPSession>(server_name, std::move(config));
  std::exception_ptr failure;
  try {
    co_await session->initialize();
  } catch (...) {
    // A cancellation leaves from here and skips the disconnect below; initialize() stops its
    // connection manager itself in that case.
    failure = rt::current_ordinary_error();  // cancellation goes on at once
  }
  if (failure) {
    co_await session->disconnect();
    std::rethrow_exception(failure);
  }
  sessions.emplace_back(server_name, session);
  session_pool_logger().info("Session created and cached for " + server_name);
  co_return session;
}

rt::Awaitable<void> MCPSessionPool::initialize_single_session(std::string server_name, rt::Value config) {
  try {
    if (!config.is_map())
      throw rt::TypeError("The configuration of MCP server '" + server_name + "' must be a map, got " +
                          config.type_name());
    (void)co_await get_or_create_session(server_name, config.as_map());
    session_pool_logger().debug("Session initialized for " + server_name);
  } catch (...) {
    std::exception_ptr failure = rt::current_ordinary_error();
    session_pool_logger().debug("Failed to initialize session for " + server_name + ": " +
                                rt::error_text(failure));
    throw;
  }
}

rt::Awaitable<void> MCPSessionPool::initialize_all_sessions(rt::Map server_configs) {
  if (initialized_) {
    session_pool_logger().debug("Session pool already initialized");
    co_return;
  }
  session_pool_logger().info("Initializing session pool with " + std::to_string(server_configs.size()) +
                             " servers");
  if (server_configs.empty()) {
    initialized_ = true;
    session_pool_logger().info("Session pool initialized (no servers configured)");
    co_return;
  }
  // One server after another, in table order, as the lock would serve them anyway; every server is
  // tried, and the first failure is the one raised.
  std::exception_ptr first_failure;
  for (const auto& [server_name, config] : server_configs) {
    try {
      co_await initialize_single_session(server_name, config);
    } catch (...) {
      std::exception_ptr failure = rt::current_ordinary_error();
      // With servers a, b and c where b and c fail, b's error is kept, c's is dropped after its
      // debug line, and a is closed again below.
      if (!first_failure) first_failure = failure;
    }
  }
  if (first_failure) {
    session_pool_logger().error("Failed to initialize session pool: " + rt::error_text(first_failure));
    co_await close_all_sessions();
    initialized_ = false;
    std::rethrow_exception(first_failure);
  }
  initialized_ = true;
  session_pool_logger().info("Session pool initialized with " + std::to_string(sessions.size()) +
                             " active sessions");
}

MCPSessionPool::Sessions MCPSessionPool::get_all_active_sessions() const {
  Sessions out;
  for (const auto& entry : sessions)
    if (entry.second->is_initialized()) out.push_back(entry);
  return out;
}

std::vector<std::string> MCPSessionPool::active_sessions() const {
  std::vector<std::string> out;
  for (const auto& [name, session] : sessions)
    if (session->is_initialized()) out.push_back(name);
  return out;
}

namespace {

// Lists one session's tools, unless the pool no longer holds it: asking it would open a connection
// for a session nobody owns.
rt::Awaitable<Listing> list_one(std::function<bool()> still_held, SessionPtr session) {
  Listing out;
  if (!still_held()) co_return out;
  try {
    out.tools = co_await session->list_tools();
  } catch (...) {
    // Returned as data instead of thrown, so one failing server does not cost gather the results
    // of the others.
    out.failure = rt::current_ordinary_error();
  }
  co_return out;
}

}  // namespace

rt::Awaitable<std::vector<omcp::Tool>> MCPSessionPool::get_all_tools() {
  Sessions snapshot;
  {
    // The copy waits for a running initialisation or close; releasing the lock before the requests
    // keeps a slow server from blocking the pool. The copied pointers keep the sessions alive
    // meanwhile.
    rt::Mutex::Guard guard = co_await lock_.scoped();
    snapshot = sessions;
  }
  std::vector<rt::Task<Listing>> tasks;
  tasks.reserve(snapshot.size());
  for (const auto& [name, session] : snapshot) {
    // gather awaits every task to its end, also when cancelled, so the pool outlives them.
    std::function<bool()> still_held = [this, name = name, session = session] {
      return holds(name, session);
    };
    tasks.push_back(rt::spawn(list_one(std::move(still_held), session)));
  }
  std::vector<Listing> results;
  // Results are matched to the snapshot by index below, so there must be one task for every entry,
  // in the same order.
  if (!tasks.empty()) results = co_await rt::gather(std::move(tasks));
  std::vector<omcp::Tool> all_tools;
  for (size_t i = 0; i < snapshot.size(); ++i) {
    const std::string& name = snapshot[i].first;
    Listing& result = results[i];
    if (result.failure) {
      session_pool_logger().warning("Failed to get tools from " + name + ": " +
                                    rt::error_text(result.failure));
      continue;
    }
    if (!result.tools) {
      session_pool_logger().debug("Skipped " + name + ": its session left the pool");
      continue;
    }
    // Moving the tools out leaves the vector's length as it was, so the count logged next is still
    // right. Equal tool names from two servers are both kept.
    for (auto& tool : *result.tools) all_tools.push_back(std::move(tool));
    session_pool_logger().debug("Added " + std::to_string(result.tools->size()) + " tools from " + name);
  }
  session_pool_logger().debug("Total tools available: " + std::to_string(all_tools.size()));
  co_return all_tools;
}

rt::Awaitable<void> MCPSessionPool::close_session(std::string server_name) {
  rt::Mutex::Guard guard = co_await lock_.scoped();
  SessionPtr session = find(server_name);
  if (!session) co_return;
  std::exception_ptr failure;
  std::exception_ptr other;
  try {
    session_pool_logger().info("Closing session for " + server_name);
    co_await session->disconnect();
  } catch (...) {
    // Both kinds are held back until the entry is erased: an ordinary failure ends as a warning, a
    // cancellation is rethrown last, so neither leaves the session in the table.
    std::exception_ptr error = std::current_exception();
    (rt::is_cancellation(error) ? other : failure) = error;
  }
  if (failure)
    session_pool_logger().warning("Error closing session " + server_name + ": " + rt::error_text(failure));
  std::erase_if(sessions, [&](const auto& entry) { return entry.first == server_name; });
  session_pool_logger().info("Session " + server_name + " removed from pool");
  if (other) std::rethrow_exception(other);
}

// Run as a task by close_all_sessions, which holds lock_ while it waits; taking the lock here
// would make the two wait for each other. The table is left for that caller to clear.
rt::Awaitable<void> MCPSessionPool::close_single_session(std::string server_name) {
  try {
    if (SessionPtr session = find(server_name)) {
      co_await session->disconnect();
      session_pool_logger().debug("Session " + server_name + " closed successfully");
    }
  } catch (...) {
    std::exception_ptr failure = rt::current_ordinary_error();
    session_pool_logger().warning("Error closing session " + server_name + ": " + rt::error_text(failure));
  }
}

rt::Awaitable<void> MCPSessionPool::close_all_sessions() {
  rt::Mutex::Guard guard = co_await lock_.scoped();
  session_pool_logger().info("Closing all sessions in pool");
  std::vector<rt::Task<void>> closings;
  for (const auto& [name, session] : sessions) closings.push_back(rt::spawn(close_single_session(name)));
  if (!closings.empty()) co_await rt::gather(std::move(closings));  // each swallows its own failure
  // Cleared after the closings have ended, because each looks its session up by name in this
  // table.
  sessions.clear();
  initialized_ = false;
  session_pool_logger().info("All sessions closed and pool cleared");
}

// Takes no lock and does not look at the connection: a session still initialising is not found,
// one that has dropped is returned as it is.
SessionPtr MCPSessionPool::get_session(const std::string& server_name) const {
  SessionPtr session = find(server_name);
  if (!session) throw rt::KeyError("Session '" + server_name + "' not found");
  return session;
}

}  // namespace ornil_agents::mcp::client
