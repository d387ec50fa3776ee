/*
 * Keeps one MCP client session open to one server and reuses it for listing tools, calling them
 * and reading resources. Each request first passes through ensure_connected, which repeats the
 * connection, handshake and tool listing when initialized_ is down or the connection has gone.
 * Setting up and disconnecting take the same lock, while tool calls and reads run without it on
 * their own pointer to the session. A failed call or read leaves through handle_connection_error,
 * which lowers the flag if the connection is lost, so that the next request reconnects. The loop a
 * session was made on is remembered, because it is closed only from that loop.
 */
#include "ornil_agents/mcp/client/persistent_session.hpp"

#include <optional>
#include <set>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "ornil_agents/mcp/client/detail/config_keys.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/mcp/types/wire.hpp"
#include "runtime/async/loop.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::mcp::client {

namespace rt = ornil::rt;
namespace omcp = ornil::mcp;
namespace asio = boost::asio;

namespace {

rt::logging::Logger& persistent_session_logger() {
  static rt::logging::Logger& instance =
      utils::LoggerManager().get_logger("ornil_agents.mcp.client.persistent_session");
  return instance;
}

bool debugging() { return persistent_session_logger().is_enabled_for(rt::logging::DEBUG); }

// The entry's "request_timeout": the longest wait for any one answer of the server.
double session_request_timeout(const std::string& server_name, const MCPConfiguration& config) {
  return detail::seconds_key(server_name, config, "request_timeout",
                             PersistentMCPSession::DEFAULT_REQUEST_TIMEOUT, detail::Seconds::positive);
}

}  // namespace

// The manager is built from the members, since the parameters have been moved from by then;
// server_name and config must therefore stay declared before connection_manager.
PersistentMCPSession::PersistentMCPSession(std::string name, MCPConfiguration entry)
    : server_name(std::move(name)),
      config(std::move(entry)),
      connection_manager(std::make_unique<MCPConnectionManager>(server_name, config)) {}

// The flag is tested twice: without the lock, so that a ready session costs no wait, and again
// under it, so that callers arriving together do not repeat a set-up that has just succeeded.
rt::Awaitable<void> PersistentMCPSession::initialize() {
  if (initialized_) co_return;
  rt::Mutex::Guard guard = co_await lock_.scoped();
  if (initialized_) co_return;  // the run that held the lock before us succeeded
  co_await initialize_locked();
}

// The caller must hold lock_. Exceptions are parked in two pointers because co_await is not
// allowed inside a catch handler and both ways out need to await: a cancellation closes what was
// opened and goes on as itself, while an ordinary failure is logged, cleaned up and turned into
// ConnectionError.
rt::Awaitable<void> PersistentMCPSession::initialize_locked() {
  std::exception_ptr failure;
  std::exception_ptr cancelled;
  try {
    persistent_session_logger().info("Initializing persistent session for " + server_name);
    // Read before the connection is started, so an error over this setting opens nothing new;
    // being inside the try, it still reaches the caller as ConnectionError.
    const double request_timeout = session_request_timeout(server_name, config);
    co_await close_client_session();  // left from a connection that has gone
    std::shared_ptr<omcp::ClientTransport> connection = co_await connection_manager->start();
    omcp::ClientSessionOptions options;
    options.request_timeout = request_timeout;
    client_session = std::make_shared<omcp::ClientSession>(std::move(connection), std::move(options));
    // Recorded before the handshake can fail, so that the clean-up can tell whether the session
    // belongs to the current loop.
    client_session_loop_ = rt::current_loop_id();
    omcp::InitializeResult init = co_await client_session->initialize();
    if (debugging())
      persistent_session_logger().debug("MCP handshake complete for " + server_name + ": " +
                                        omcp::to_value(init.capabilities).str());
    if (init.capabilities.tools) {
      tools = co_await list_every_tool();
      persistent_session_logger().info("Cached " + std::to_string(tools.size()) + " tools for " +
                                       server_name);
    } else {
      persistent_session_logger().info("No tools available for " + server_name);
    }
    if (init.capabilities.resources) {
      // Only counted, but a server that cannot answer it is not taken as working.
      omcp::ListResourcesResult resources = co_await client_session->list_resources();
      persistent_session_logger().debug("Found " + std::to_string(resources.resources.size()) +
                                        " resources for " + server_name);
    }
    initialized_ = true;
    persistent_session_logger().info("Session initialization complete for " + server_name);
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    (rt::is_cancellation(error) ? cancelled : failure) = error;
  }
  if (cancelled) {
    // A connection nobody will use must not stay open: close it before the cancellation goes on.
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    // With throwing left on, the next co_await after a cancellation would throw at once and the
    // clean-up would not run. It is switched off for the two awaits below and then put back to its
    // former setting.
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await close_client_session();
    co_await connection_manager->stop();
    co_await asio::this_coro::throw_if_cancelled(throwing);
    std::rethrow_exception(cancelled);
  }
  if (failure) {
    const std::string text = rt::error_text(failure);
    persistent_session_logger().log(
        rt::logging::ERROR, rt::Value("Failed to initialize session for " + server_name + ": " + text), {},
        {.extra = {}, .exc_info = failure});
    co_await cleanup_on_error();
    throw rt::ConnectionError("Failed to initialize MCP session for " + server_name + ": " + text, failure);
  }
}

// Follows the server's cursors until one is missing or repeated or the page limit is reached; the
// last two log a warning and keep what was gathered. With next cursors "a", "b", "a", the third
// page's tools are still added, then the loop stops because "a" was seen before.
rt::Awaitable<std::vector<omcp::Tool>> PersistentMCPSession::list_every_tool() {
  std::vector<omcp::Tool> all;
  std::optional<std::string> cursor;
  std::set<std::string> cursors_seen;
  for (int page = 1;; ++page) {
    omcp::ListToolsResult listed = co_await client_session->list_tools(cursor);
    for (auto& tool : listed.tools) all.push_back(std::move(tool));
    if (!listed.next_cursor) break;
    if (!cursors_seen.insert(*listed.next_cursor).second) {
      persistent_session_logger().warning("Stopped listing the tools of " + server_name +
                                          ": the server repeated a cursor");
      break;
    }
    // Tested after the page's tools were added and a further cursor was found, so a listing that
    // ends exactly on page MAX_TOOL_PAGES gives no warning.
    if (page == MAX_TOOL_PAGES) {
      persistent_session_logger().warning("Stopped listing the tools of " + server_name + " after " +
                                          std::to_string(page) + " pages");
      break;
    }
    cursor = std::move(listed.next_cursor);
  }
  co_return all;
}

// Closing and stopping have separate try blocks, so an ordinary error from closing the session
// does not keep the connection from being stopped. Such errors are logged at debug level only,
// which leaves the failure that led here as the one reported.
rt::Awaitable<void> PersistentMCPSession::cleanup_on_error() {
  if (client_session) {
    std::exception_ptr failure;
    try {
      if (client_session_loop_ == rt::current_loop_id()) co_await client_session->close();
      client_session = nullptr;
    } catch (...) {
      failure = rt::current_ordinary_error();
    }
    if (failure)
      persistent_session_logger().debug("Ignored cleanup error for client_session: " +
                                        rt::error_text(failure));
  }
  std::exception_ptr failure;
  try {
    co_await connection_manager->stop();
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  if (failure)
    persistent_session_logger().debug("Ignored cleanup error for connection_manager: " +
                                      rt::error_text(failure));
  initialized_ = false;
  tools.clear();
}

rt::Awaitable<void> PersistentMCPSession::close_client_session() {
  // The field is emptied before the await, so a coroutine that runs while the old session closes
  // finds null and not a session about to end.
  std::shared_ptr<omcp::ClientSession> earlier = std::exchange(client_session, nullptr);
  // One that read on a loop which has ended since is only dropped.
  if (!earlier || client_session_loop_ != rt::current_loop_id()) co_return;
  try {
    co_await earlier->close();
  } catch (...) {
    (void)rt::current_ordinary_error();  // its end is all we want; cancellation still passes
  }
}

rt::Awaitable<void> PersistentMCPSession::ensure_connected() {
  // The flag alone is not enough: the connection may have dropped since it was raised, with no
  // request failing to lower it.
  if (initialized_ && connection_manager->is_connected()) co_return;
  persistent_session_logger().info("Reconnecting session for " + server_name);
  initialized_ = false;  // so that initialize() runs in full
  co_await initialize();
}

rt::Awaitable<std::vector<omcp::Tool>> PersistentMCPSession::list_tools() {
  co_await ensure_connected();
  co_return tools;
}

rt::Awaitable<omcp::CallToolResult> PersistentMCPSession::call_tool(std::string name, rt::Map arguments) {
  co_await ensure_connected();  // its own error reaches the caller as it is
  std::exception_ptr failure;
  try {
    if (debugging())
      persistent_session_logger().debug("Calling tool '" + name + "' on " + server_name +
                                        " with args: " + rt::Value(arguments).repr());
    // Held across the call: a disconnect meanwhile drops the field, not the session.
    std::shared_ptr<omcp::ClientSession> session = client_session;
    // Thrown inside the try, so it is logged and reaches the caller as ConnectionError, like other
    // failures of the call.
    if (!session) throw rt::RuntimeError("the session is not connected");
    omcp::CallToolResult result = co_await session->call_tool(name, std::move(arguments));
    persistent_session_logger().debug("Tool '" + name + "' completed successfully");
    co_return result;
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  // Always throws, which is why the coroutine may end here without a co_return.
  handle_connection_error(failure, "Tool call '" + name + "'");
}

rt::Awaitable<omcp::ReadResourceResult> PersistentMCPSession::read_resource(std::string uri) {
  co_await ensure_connected();
  co_return co_await execute_read_resource(std::move(uri));
}

rt::Awaitable<omcp::ReadResourceResult> PersistentMCPSession::execute_read_resource(std::string uri) {
  std::exception_ptr failure;
  try {
    persistent_session_logger().debug("Reading resource '" + uri + "' on " + server_name);
    std::shared_ptr<omcp::ClientSession> session = client_session;
    if (!session) throw rt::RuntimeError("the session is not connected");
    omcp::ReadResourceResult result = co_await session->read_resource(uri);
    persistent_session_logger().debug("Resource '" + uri + "' read successfully");
    co_return result;
  } catch (...) {
    // Cancellation passes on from here, so it is neither logged as a failure nor wrapped in
    // ConnectionError.
    failure = rt::current_ordinary_error();
  }
  handle_connection_error(failure, "Reading resource '" + uri + "'");
}

void PersistentMCPSession::handle_connection_error(std::exception_ptr error, const std::string& operation) {
  const std::string text = operation + " failed on " + server_name + ": " + rt::error_text(error);
  persistent_session_logger().error(text);
  // An error answered over a live connection leaves the flag up and the session in use. Only a
  // lost connection lowers it, and reconnecting is left to the next request.
  if (!connection_manager->is_connected()) {
    persistent_session_logger().info("Connection lost for " + server_name + ", marking for reconnection");
    initialized_ = false;
  }
  throw rt::ConnectionError(text, error);
}

rt::Awaitable<void> PersistentMCPSession::disconnect() {
  persistent_session_logger().info("Disconnecting session for " + server_name);
  // Waits for an initialisation in progress, so a session is not torn down while it is being
  // built.
  rt::Mutex::Guard guard = co_await lock_.scoped();
  std::exception_ptr cancelled;
  bool stop_asked = false;
  try {
    if (client_session) {
      std::exception_ptr failure;
      try {
        if (client_session_loop_ == rt::current_loop_id()) co_await client_session->close();
      } catch (...) {
        failure = rt::current_ordinary_error();
      }
      if (failure)
        persistent_session_logger().warning("Error closing client session for " + server_name + ": " +
                                            rt::error_text(failure));
      client_session = nullptr;
    }
    // Set before the await, so a cancellation during stop() does not lead to a second stop below,
    // while one during close() still leads to the first.
    stop_asked = true;
    co_await connection_manager->stop();
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    if (rt::is_cancellation(error))
      cancelled = error;
    else
      persistent_session_logger().error("Error during disconnect for " + server_name + ": " +
                                        rt::error_text(error));
  }
  if (cancelled && !stop_asked) {
    // Cancelled while closing the client session: the connection is stopped all the same.
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await connection_manager->stop();
    co_await asio::this_coro::throw_if_cancelled(throwing);
  }
  initialized_ = false;
  tools.clear();
  persistent_session_logger().info("Session disconnected for " + server_name);
  guard.release();
  // The cancellation goes on only now, with the flag and the tool list reset and the lock
  // released.
  if (cancelled) std::rethrow_exception(cancelled);
}

bool PersistentMCPSession::is_initialized() const noexcept {
  return initialized_ && connection_manager->is_connected();
}

}  // namespace ornil_agents::mcp::client
