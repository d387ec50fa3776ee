/*
 * Turns one server's table entry into an open protocol connection over stdio, SSE or streamable
 * HTTP. make_transport uses the installed factory or else create_transport; the resulting object's
 * connect() reads the settings, opens the connection and keeps it in ctx for close(). The settings
 * readers are shared by connect() and check_entry, so both judge an entry by the same rules.
 * Settings errors leave connect() as they are, while an ordinary failure of the opening itself is
 * wrapped in a ConnectionError. The installed factory is shared by the whole process and guarded
 * by a mutex.
 */
#include "ornil_agents/mcp/client/transports.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "ornil_agents/mcp/client/detail/config_keys.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/mcp/transports/sse_transport.hpp"
#include "platform/mcp/transports/stdio_transport.hpp"
#include "platform/mcp/transports/streamable_http_transport.hpp"
#include "runtime/http/url.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/text_form.hpp"

namespace ornil_agents::mcp::client {

namespace rt = ornil::rt;
namespace omcp = ornil::mcp;

namespace {

rt::logging::Logger& transports_logger() {
  static rt::logging::Logger& instance =
      utils::LoggerManager().get_logger("ornil_agents.mcp.client.transports");
  return instance;
}

// Texts as a list prints them: ['a', 'b'].
std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += rt::repr_text(items[i]);
  }
  return out + "]";
}

// What both HTTP transports read, in the order they read it; the debug line comes after.
struct HttpSettings {
  std::string url;
  double timeout;
  rt::Headers headers;
  // Kept beside the headers so that the debug lines can name them without touching their values.
  std::vector<std::string> header_names;
  std::size_t max_connections;
};

HttpSettings read_http_settings(const std::string& server_name, const MCPConfiguration& config,
                                std::string_view suffix, std::string_view kind) {
  HttpSettings out;
  // A missing url becomes an empty text here, which endpoint_url refuses with its own message.
  out.url = endpoint_url(detail::text_key(server_name, config, "url", "").value_or(""), suffix, kind);
  try {
    rt::parse_http_url(out.url);
  } catch (const rt::ValueError& error) {
    detail::out_of_range(server_name, "url", std::string("is not an http(s) URL: ") + error.what());
  }
  // Handed on in milliseconds: a time without end has no such count.
  out.timeout =
      detail::seconds_key(server_name, config, "timeout", DEFAULT_TIMEOUT, detail::Seconds::positive_finite);
  for (auto& [name, value] : detail::text_map_key(server_name, config, "headers")) {
    out.header_names.push_back(name);
    out.headers.add(name, value);
  }
  // The minimum of 1 is enforced before the cast, so a negative number cannot wrap to a huge
  // unsigned one.
  out.max_connections = static_cast<std::size_t>(detail::count_key(
      server_name, config, "max_connections", static_cast<std::int64_t>(omcp::DEFAULT_MAX_CONNECTIONS), 1));
  return out;
}

// What the stdio transport reads.
struct StdioSettings {
  std::string command;
  std::vector<std::string> args;
  // Empty optional when the entry has no env or a null one, as distinct from a map without
  // variables.
  std::optional<std::vector<std::pair<std::string, std::string>>> env;
};

StdioSettings read_stdio_settings(const std::string& server_name, const MCPConfiguration& config) {
  StdioSettings out;
  std::optional<std::string> command = detail::text_key(server_name, config, "command", std::nullopt);
  // A missing command and an empty one end in the same error; past this line the dereference is
  // valid.
  if (!command || command->empty()) throw rt::ValueError("Command is required for stdio transport");
  out.command = std::move(*command);
  out.args = detail::text_list_key(server_name, config, "args");
  if (const rt::Value* given = config.find("env"); given && !given->is_null())
    out.env = detail::text_map_key(server_name, config, "env");
  return out;
}

omcp::HttpServerConfig http_server_config(const HttpSettings& settings) {
  omcp::HttpServerConfig out;
  out.url = settings.url;
  out.headers = settings.headers;
  out.timeout = settings.timeout;
  out.max_connections = settings.max_connections;
  return out;
}

// The failure of everything after the checks, as the connection error the manager retries.
[[noreturn]] void throw_connection_failed(std::string_view kind, const std::string& server_name,
                                          std::exception_ptr error) {
  throw rt::ConnectionError(
      std::string(kind) + " connection failed for " + server_name + ": " + rt::error_text(error), error);
}

std::mutex factory_mutex;
TransportFactory factory;  // empty: create_transport

}  // namespace

Transport::Transport(std::string server_name, MCPConfiguration config)
    : server_name(std::move(server_name)), config(std::move(config)) {}

rt::Awaitable<void> Transport::close() {
  if (!ctx || closed_) co_return;
  // Set before the await, so a second close() arriving while the first is suspended returns at
  // once; a failed or cancelled close is not tried again either.
  closed_ = true;
  std::exception_ptr failure;
  try {
    co_await ctx->close();
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  if (failure)
    transports_logger().warning("Error during transport cleanup for " + server_name + ": " +
                                rt::error_text(failure));
}

rt::Awaitable<std::shared_ptr<omcp::ClientTransport>> StdioTransport::connect() {
  // Outside the try, so a mistake in the entry keeps its own type instead of becoming a
  // ConnectionError.
  StdioSettings settings = read_stdio_settings(server_name, config);
  // Must precede the moves below, which take command and args away. The level check spares
  // building the text when DEBUG is off.
  if (transports_logger().is_enabled_for(rt::logging::DEBUG))
    transports_logger().debug("Attempting stdio connection with command: " + settings.command +
                              ", args: " + list_text(settings.args));
  try {
    omcp::StdioServerParameters parameters;
    parameters.command = std::move(settings.command);
    parameters.args = std::move(settings.args);
    parameters.env = std::move(settings.env);
    // ctx is assigned once open has returned, so after a failed first attempt it stays null and
    // close() does nothing.
    ctx = co_await omcp::StdioTransport::open(std::move(parameters));
    transports_logger().info("Connected to " + server_name + " via STDIO");
    co_return ctx;
  } catch (...) {
    // current_ordinary_error lets a cancellation out before the wrapping, so it is not mistaken
    // for a failed connection.
    throw_connection_failed("STDIO", server_name, rt::current_ordinary_error());
  }
}

rt::Awaitable<std::shared_ptr<omcp::ClientTransport>> SSETransport::connect() {
  HttpSettings settings = read_http_settings(server_name, config, "/sse", "SSE");
  if (transports_logger().is_enabled_for(rt::logging::DEBUG))
    transports_logger().debug("Attempting SSE connection to " + rt::url_for_logs(settings.url) +
                              " with headers: " + list_text(settings.header_names));
  try {
    ctx = co_await omcp::SseTransport::open(http_server_config(settings));
    transports_logger().info("Connected to " + server_name + " via SSE");
    co_return ctx;
  } catch (...) {
    throw_connection_failed("SSE", server_name, rt::current_ordinary_error());
  }
}

rt::Awaitable<std::shared_ptr<omcp::ClientTransport>> HTTPTransport::connect() {
  // Same steps as SSE with another suffix and transport class: the path /api is opened at
  // /api/mcp, and /mcp/ at /mcp.
  HttpSettings settings = read_http_settings(server_name, config, "/mcp", "HTTP");
  if (transports_logger().is_enabled_for(rt::logging::DEBUG))
    transports_logger().debug("Attempting streamable HTTP connection to " + rt::url_for_logs(settings.url) +
                              " with headers: " + list_text(settings.header_names));
  try {
    ctx = co_await omcp::StreamableHttpTransport::open(http_server_config(settings));
    transports_logger().info("Connected to " + server_name + " via HTTP");
    co_return ctx;
  } catch (...) {
    throw_connection_failed("HTTP", server_name, rt::current_ordinary_error());
  }
}

std::shared_ptr<Transport> create_transport(std::string server_name, MCPConfiguration config,
                                            TransportType transport_type) {
  switch (transport_type) {
    case TransportType::HTTP:
      return std::make_shared<HTTPTransport>(std::move(server_name), std::move(config));
    case TransportType::SSE: return std::make_shared<SSETransport>(std::move(server_name), std::move(config));
    case TransportType::STDIO:
      return std::make_shared<StdioTransport>(std::move(server_name), std::move(config));
  }
  // Reached for a value outside the three enumerators, such as one made by a cast; the switch has
  // no default case.
  throw rt::ValueError("Unsupported transport type: " + std::string(rt::to_string(transport_type)));
}

std::shared_ptr<Transport> create_transport(std::string server_name, MCPConfiguration config,
                                            std::string_view transport_type) {
  const std::optional<TransportType> member = rt::enum_find_value<TransportType>(transport_type);
  if (!member) throw rt::ValueError("Unsupported transport type: " + std::string(transport_type));
  return create_transport(std::move(server_name), std::move(config), *member);
}

void check_entry(const std::string& server_name, const MCPConfiguration& config,
                 TransportType transport_type) {
  switch (transport_type) {
    // The settings are read and thrown away; what counts is whether reading raises. The suffixes
    // have to match those in the connect() methods.
    case TransportType::HTTP: read_http_settings(server_name, config, "/mcp", "HTTP"); return;
    case TransportType::SSE: read_http_settings(server_name, config, "/sse", "SSE"); return;
    case TransportType::STDIO: read_stdio_settings(server_name, config); return;
  }
}

std::string endpoint_url(std::string_view url, std::string_view suffix, std::string_view kind) {
  // The suffix belongs to the path: a query or fragment stays after it.
  const size_t path_end = url.find_first_of("?#");
  // For host/api/?k=1 and /mcp, path is host/api/ and rest is ?k=1; the slash is dropped and the
  // result is host/api/mcp?k=1. Without a query or fragment path_end is npos and path is the whole
  // text.
  std::string path(url.substr(0, path_end));
  const std::string_view rest = path_end == std::string_view::npos ? "" : url.substr(path_end);
  while (!path.empty() && path.back() == '/') path.pop_back();
  // Reached with an empty text, with slashes alone, or with a query and nothing before it.
  if (path.empty()) throw rt::ValueError("URL is required for " + std::string(kind) + " transport");
  // With a suffix that starts with a slash, whole last segments are compared: host/mcp stays,
  // host/xmcp becomes host/xmcp/mcp.
  if (!path.ends_with(suffix)) path += suffix;
  return path + std::string(rest);
}

TransportFactory set_transport_factory(TransportFactory replacement) {
  std::lock_guard lock(factory_mutex);
  return std::exchange(factory, std::move(replacement));
}

std::shared_ptr<Transport> make_transport(const std::string& server_name, const MCPConfiguration& config,
                                          TransportType transport_type) {
  TransportFactory chosen;
  {
    std::lock_guard lock(factory_mutex);
    // Copied under the lock and called after its release, so a factory that itself calls
    // set_transport_factory does not block on this mutex, and a replacement meanwhile does not
    // destroy the one running.
    chosen = factory;
  }
  if (chosen) return chosen(server_name, config, transport_type);
  return create_transport(server_name, config, transport_type);
}

}  // namespace ornil_agents::mcp::client
