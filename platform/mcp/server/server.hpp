// The server side of MCP: a table of tools and the protocol logic that answers one client.
//
//   auto server = std::make_shared<McpServer>(Implementation{...name "Weather", version "1.0"});
//   Tool tool;  tool.name = "echo";  tool.input_schema = ...;
//   server->add_tool(tool, [](rt::Map args) -> rt::Awaitable<ToolReturn> { co_return args.at("text"); });
//   co_await serve_stdio(server);           // or mount_sse / mount_streamable_http on an rt::HttpServer
//
// One McpServer serves any number of connections at once; each connection has its own
// ServerSession (negotiated version, client name). The transports only move messages: every
// answer comes from ServerSession::handle, so all of them behave alike.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/mcp/types/capabilities.hpp"
#include "platform/mcp/types/jsonrpc.hpp"
#include "platform/mcp/types/lifecycle.hpp"
#include "platform/mcp/types/tool.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/value/value.hpp"

namespace ornil::mcp {

// What a tool handler gives back: a whole result, or a value that becomes its one text block (a
// text as it is, anything else as compact JSON, null as no content at all).
using ToolReturn = std::variant<CallToolResult, rt::Value>;

// Gets the call's arguments (an empty map when the client sent none). An ordinary error it raises
// becomes a result with isError and the error's text; cancellation passes through.
using ToolHandler = std::function<rt::Awaitable<ToolReturn>(rt::Map arguments)>;

struct ServerOptions {
  std::optional<std::string> instructions{};
  // Tools per tools/list page; 0 lists them all on one page.
  std::size_t tools_page_size = 0;
};

class McpServer {
 public:
  // Two constructors rather than a defaulted argument, which GCC 12 destroys twice in coroutines.
  explicit McpServer(Implementation server_info);
  McpServer(Implementation server_info, ServerOptions options);
  McpServer(const McpServer&) = delete;
  McpServer& operator=(const McpServer&) = delete;

  // Registers a tool, listed in the order added. An empty input schema becomes {"type": "object"},
  // the least the protocol allows. rt::ValueError for an empty or already registered name.
  void add_tool(Tool tool, ToolHandler handler);

  const Implementation& server_info() const noexcept { return server_info_; }
  const ServerOptions& options() const noexcept { return options_; }
  const std::vector<Tool>& tools() const noexcept { return tools_; }
  // The handler of a registered tool, or null.
  const ToolHandler* find_handler(const std::string& name) const;

  // The capabilities announced in the initialize answer: tools, nothing else.
  ServerCapabilities capabilities() const;

 private:
  Implementation server_info_;
  ServerOptions options_;
  std::vector<Tool> tools_;
  std::map<std::string, ToolHandler, std::less<>> handlers_;
};

// The protocol state of one connection, shared by every transport. Not tied to any I/O.
class ServerSession {
 public:
  explicit ServerSession(std::shared_ptr<const McpServer> server) : server_(std::move(server)) {}

  // The answer to one message: a response or error response for a request, none for a
  // notification or a response. Never fails except by cancellation: a bad request is answered with
  // an error response (method not found, invalid params), a failing tool with an isError result.
  rt::Awaitable<std::optional<JsonRpcMessage>> handle(JsonRpcMessage message);

  // Set once initialize has been answered.
  const std::optional<std::string>& protocol_version() const noexcept { return protocol_version_; }
  const std::optional<Implementation>& client_info() const noexcept { return client_info_; }
  // Set once the client has sent notifications/initialized.
  bool initialized() const noexcept { return initialized_; }

 private:
  rt::Awaitable<rt::Map> answer(const JsonRpcRequest& request);
  rt::Map initialize(const std::optional<rt::Map>& params);
  rt::Map list_tools(const std::optional<rt::Map>& params) const;
  rt::Awaitable<rt::Map> call_tool(const std::optional<rt::Map>& params);

  std::shared_ptr<const McpServer> server_;
  std::optional<std::string> protocol_version_;
  std::optional<Implementation> client_info_;
  bool initialized_ = false;
};

// The result a tool's return value makes.
CallToolResult to_call_tool_result(ToolReturn value);

}  // namespace ornil::mcp
