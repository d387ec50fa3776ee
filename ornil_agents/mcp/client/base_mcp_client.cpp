/*
 * Connects an agent to its configured MCP servers through one session pool and routes tool
 * listings, tool calls and resource reads to the session of the server named. The asynchronous
 * operations that need a session initialise the client first, so callers may skip initialize().
 * Initialisation fills the pool and then the tool snapshot, and sets the initialised flag last;
 * clean-up closes the pool and resets both. Lookups by name test the configured table, the pool or
 * both, and the private helpers at the end choose a server for a resource.
 */
#include "ornil_agents/mcp/client/base_mcp_client.hpp"

#include <exception>
#include <utility>

#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::mcp::client {

namespace rt = ornil::rt;
namespace omcp = ornil::mcp;

namespace {

rt::logging::Logger& base_mcp_client_logger() {
  // The logger is looked up on the first call and the reference kept, so later log lines skip the
  // lookup.
  static rt::logging::Logger& instance =
      utils::LoggerManager().get_logger("ornil_agents.mcp.client.base_mcp_client");
  return instance;
}

// Passes the exception itself along with the text, so the log record can carry its trace; the
// plain error() calls elsewhere give the text alone.
void log_with_trace(int level, const std::string& message, std::exception_ptr error) {
  base_mcp_client_logger().log(level, rt::Value(message), {}, {.extra = {}, .exc_info = std::move(error)});
}

}  // namespace

BaseMCPClient::BaseMCPClient(rt::Value servers) : omcp::MCPClient(std::move(servers)) {}

BaseMCPClient::BaseMCPClient() : BaseMCPClient(rt::Value(rt::Map{})) {}

bool BaseMCPClient::configured(std::string_view server) const { return servers().contains(server); }

rt::Awaitable<void> BaseMCPClient::initialize() {
  if (_initialized) {
    base_mcp_client_logger().debug("BaseMCPClient already initialized, skipping");
    co_return;
  }
  rt::Mutex::Guard guard = co_await _init_lock.scoped();
  // Checked again because several callers can pass the first test before one of them finishes.
  // With two first calls, A connects under the lock while B waits; B then finds the flag set and
  // returns without connecting again.
  if (_initialized) {
    base_mcp_client_logger().debug("BaseMCPClient already initialized (post-lock), skipping");
    co_return;
  }
  co_await initialize_locked();
}

rt::Awaitable<void> BaseMCPClient::initialize_locked() {
  base_mcp_client_logger().info("Initializing BaseMCPClient with " + std::to_string(servers().size()) +
                                " MCP servers");
  // The error is carried out of the handler because a coroutine cannot co_await inside a catch
  // block, and the clean-up below has to be awaited.
  std::exception_ptr failure;
  try {
    co_await session_pool.initialize_all_sessions(servers());
    _tools_cache = co_await session_pool.get_all_tools();
    // Set only after both awaits succeed. If collecting the tools fails, the flag stays false
    // while the pool may hold sessions, which is the case cleanup() recognises by its session
    // count.
    _initialized = true;
    base_mcp_client_logger().info(
        "BaseMCPClient initialization complete: " + std::to_string(_tools_cache.size()) +
        " tools cached from " + std::to_string(session_pool.session_count()) + " sessions");
  } catch (...) {
    failure = rt::current_ordinary_error();  // a cancelled initialisation is neither logged nor cleaned up
  }
  if (!failure) co_return;
  log_with_trace(rt::logging::ERROR, "Failed to initialize BaseMCPClient: " + rt::error_text(failure),
                 failure);
  // Safe to await while the guard is held because cleanup() does not take the lock. A cancellation
  // arriving during it propagates in place of the original failure.
  co_await cleanup();  // the object's own, still under the lock
  std::rethrow_exception(failure);
}

rt::Awaitable<BaseMCPClient::Tools> BaseMCPClient::get_tools() {
  // Forwards to the virtual one-argument overload, so an adapter that overrides that one also
  // serves this call.
  co_return co_await get_tools(std::string());
}

rt::Awaitable<BaseMCPClient::Tools> BaseMCPClient::get_tools(std::string) { co_return Tools{}; }

rt::Awaitable<std::vector<omcp::Tool>> BaseMCPClient::get_raw_mcp_tools(std::string server) {
  if (!_initialized) co_await initialize();
  // Answers from the snapshot without contacting a server, so tools a server adds after
  // initialisation appear here only after a clean-up and a new initialisation.
  if (server.empty()) co_return _tools_cache;
  if (!configured(server)) {
    base_mcp_client_logger().warning("Server '" + server + "' not found in configuration");
    co_return std::vector<omcp::Tool>{};
  }
  try {
    SessionPtr session = session_pool.get_session(server);
    // Awaited inside the try, so a listing that fails on the way is caught below and becomes an
    // empty list.
    co_return co_await session->list_tools();
  } catch (const rt::KeyError&) {
    base_mcp_client_logger().warning("No active session found for server '" + server + "'");
  } catch (...) {
    // Lets a cancellation continue to the caller; only ordinary errors go on to be logged and
    // turned into the empty list.
    std::exception_ptr error = rt::current_ordinary_error();
    base_mcp_client_logger().error("Failed to get tools from server '" + server +
                                   "': " + rt::error_text(error));
  }
  co_return std::vector<omcp::Tool>{};
}

std::size_t BaseMCPClient::get_tools_count(std::string_view server) const {
  // This is a plain function and cannot await initialize(), so it reports 0 instead of connecting
  // as get_raw_mcp_tools does.
  if (!_initialized) return 0;
  if (server.empty()) return _tools_cache.size();
  if (!configured(server)) return 0;
  try {
    return session_pool.get_session(std::string(server))->get_tools_count();
  } catch (const rt::KeyError&) {
    // Reached by a name that is in the table but has no session in the pool.
    return 0;
  } catch (...) {
    std::exception_ptr error = rt::current_ordinary_error();
    base_mcp_client_logger().error("Failed to get tools count from server '" + std::string(server) +
                                   "': " + rt::error_text(error));
    return 0;
  }
}

rt::Awaitable<SessionPtr> BaseMCPClient::get_session(std::string server_name) {
  if (!_initialized) co_await initialize();  // its error reaches the caller as it came
  try {
    co_return session_pool.get_session(server_name);
  } catch (const rt::KeyError&) {
    base_mcp_client_logger().error("Server '" + server_name + "' not found in configuration");
    throw;
  } catch (...) {
    std::exception_ptr error = rt::current_ordinary_error();
    base_mcp_client_logger().error("Failed to get session for server '" + server_name +
                                   "': " + rt::error_text(error));
    // Rethrows the exception being handled, so the caller sees its original type and not a
    // wrapper.
    throw;
  }
}

rt::Awaitable<omcp::CallToolResult> BaseMCPClient::call_tool(std::string server_name, std::string tool_name,
                                                             rt::Map arguments) {
  if (!_initialized) co_await initialize();
  try {
    SessionPtr session = session_pool.get_session(server_name);
    // The arguments are moved into the one call made here, so they are no longer available for a
    // second attempt or for the log lines below.
    co_return co_await session->call_tool(tool_name, std::move(arguments));
  } catch (const rt::KeyError&) {
    base_mcp_client_logger().error("Server '" + server_name + "' not found in configuration");
    throw;
  } catch (...) {
    std::exception_ptr error = rt::current_ordinary_error();
    base_mcp_client_logger().error("Failed to call tool '" + tool_name + "' on server '" + server_name +
                                   "': " + rt::error_text(error));
    throw;
  }
}

rt::Awaitable<omcp::ReadResourceResult> BaseMCPClient::read_resource(std::string server_name,
                                                                     std::string resource_uri) {
  if (!_initialized) co_await initialize();
  try {
    SessionPtr session = session_pool.get_session(server_name);
    co_return co_await session->read_resource(resource_uri);
  } catch (const rt::KeyError&) {
    base_mcp_client_logger().error("Server '" + server_name + "' not found in configuration");
    throw;
  } catch (...) {
    std::exception_ptr error = rt::current_ordinary_error();
    base_mcp_client_logger().error("Failed to read resource '" + resource_uri + "' from server '" +
                                   server_name + "': " + rt::error_text(error));
    throw;
  }
}

// Also runs on a client that is not initialised but whose pool holds sessions (an initialisation
// cancelled or failed after the pool came up), so those sessions never stay open.
rt::Awaitable<void> BaseMCPClient::cleanup() {
  if (!_initialized && session_pool.session_count() == 0) {
    base_mcp_client_logger().debug("BaseMCPClient cleanup called but not initialized, skipping");
    co_return;
  }
  base_mcp_client_logger().info("Cleaning up BaseMCPClient resources");
  bool had_errors = false;
  // Holds a cancellation until the state below has been reset; raising it at once would leave the
  // client marked initialised with its old tool snapshot.
  std::exception_ptr cancelled;
  try {
    co_await session_pool.close_all_sessions();
  } catch (const rt::TimeoutError& e) {
    had_errors = true;
    base_mcp_client_logger().warning("Timeout during BaseMCPClient cleanup: " + std::string(e.what()));
  } catch (...) {
    // Uses std::current_exception, not current_ordinary_error, because the latter would let a
    // cancellation escape from here before the reset.
    std::exception_ptr error = std::current_exception();
    if (rt::is_cancellation(error)) {
      cancelled = error;
    } else {
      had_errors = true;
      log_with_trace(rt::logging::ERROR,
                     "Unexpected error during BaseMCPClient cleanup: " + rt::error_text(error), error);
    }
  }
  // Runs whether or not the close succeeded, so the next operation that needs a session
  // initialises afresh instead of relying on the old state.
  _tools_cache.clear();
  _initialized = false;
  base_mcp_client_logger().info(had_errors ? "BaseMCPClient cleanup completed (session cleanup had errors)"
                                           : "BaseMCPClient cleanup completed successfully");
  if (cancelled) std::rethrow_exception(cancelled);
}

MCPSessionPool::Sessions BaseMCPClient::active_sessions() const {
  // After a half-failed initialisation this is empty even if the pool still holds sessions;
  // get_session_count() does count those.
  if (!_initialized) return {};
  return session_pool.get_all_active_sessions();
}

std::optional<std::string> BaseMCPClient::_get_annotated_server(const omcp::MCPResource& resource) const {
  if (servers().empty()) return std::nullopt;
  // The tests run from the outside in, since each optional may be read only once it is known to
  // hold a value. An empty server name counts as no annotation.
  if (!resource.annotations || !resource.annotations->server || resource.annotations->server->empty())
    return std::nullopt;
  const std::string& annotated = *resource.annotations->server;
  if (configured(annotated)) return annotated;
  base_mcp_client_logger().warning("Resource annotation requested server '" + annotated +
                                   "' which is not configured; falling back");
  return std::nullopt;
}

std::string BaseMCPClient::_get_default_server() const {
  if (servers().empty())
    throw rt::ValueError("No MCP servers configured; cannot resolve server for resource");
  // Copies the key of the table's first entry, so the order of the configuration decides the
  // default: for files then search it is files.
  const std::string first = servers().begin()->first;
  if (servers().size() > 1)
    base_mcp_client_logger().warning(
        "Multiple MCP servers configured but resource provided no annotation; defaulting to first server '" +
        first + "'");
  return first;
}

std::string BaseMCPClient::_determine_server_name_for_resource(const omcp::MCPResource& resource) const {
  try {
    // With files and search configured, a resource annotated search gives search. One annotated
    // mail is logged as unconfigured and falls to files, the first entry, with the second warning
    // about several servers.
    if (std::optional<std::string> annotated = _get_annotated_server(resource)) return *annotated;
    return _get_default_server();
  } catch (...) {
    std::exception_ptr error = rt::current_ordinary_error();
    const std::string message =
        "Failed to determine server for resource " + resource.uri + ": " + rt::error_text(error);
    base_mcp_client_logger().error(message);
    // Wraps the error, such as the one for an empty table, in a ValueError that names the resource
    // and keeps the original as its cause.
    throw rt::ValueError(message, error);
  }
}

}  // namespace ornil_agents::mcp::client
