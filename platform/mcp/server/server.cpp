/*
 * Registers tools and answers one client's JSON-RPC messages from them. A message enters at
 * ServerSession::handle, which passes requests to answer(); that picks the method's function, and
 * its result map travels back to be wrapped in a response with the request's id. Refusals travel
 * as McpError exceptions, thrown by refuse() at any depth and turned into error responses in
 * handle. Sessions share one const McpServer, so tools have to be added before serving starts,
 * while the negotiated version and client info stay in each session.
 */
#include "platform/mcp/server/server.hpp"

#include <algorithm>
#include <charconv>

#include "platform/mcp/server/detail/server_log.hpp"
#include "platform/mcp/types/methods.hpp"
#include "platform/mcp/types/pagination.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil::mcp {
namespace {

// Must be called somewhere below ServerSession::handle, which catches the McpError and sends its
// code and message to the client.
[[noreturn]] void refuse(int64_t code, std::string message) {
  ErrorData error;
  error.code = code;
  error.message = std::move(message);
  throw McpError(std::move(error));
}

// A record read from request params; a bad one is the client's error, -32602.
template <class T>
T read_params(const std::optional<rt::Map>& params) {
  // Missing params are read as an empty map, so from_value alone decides whether T can do without
  // them. Only ValueError becomes the client's error; another ordinary exception reaches handle's
  // catch-all and is answered as an internal error.
  try {
    return from_value<T>(rt::Value(params ? *params : rt::Map{}));
  } catch (const rt::ValueError& e) {
    refuse(INVALID_PARAMS, "Invalid params: " + e.message());
  }
}

std::string json_text(const rt::Value& value) { return rt::dump_json(value, rt::JsonDumpOptions::wire()); }

// Makes a successful JSON-RPC response whose result is marked as failed, unlike refuse(), which
// leads to an error response.
CallToolResult error_result(std::string text) {
  TextContent block;
  block.text = std::move(text);
  CallToolResult result;
  result.content.emplace_back(std::move(block));
  result.is_error = true;
  return result;
}

// Cursors are the offset of the page's first tool, as decimal text: opaque to clients all the same.
std::size_t read_cursor(const std::optional<std::string>& cursor, std::size_t count) {
  if (!cursor) return 0;
  std::size_t offset = 0;
  const char* end = cursor->data() + cursor->size();
  auto [stop, error] = std::from_chars(cursor->data(), end, offset);
  // The whole text must be digits: "12x" stops before the end, and a sign or leading space does
  // not parse. A number too large for size_t sets error. An offset equal to count passes and gives
  // an empty page; a larger one would put list_tools' iterators past the end of the table.
  if (error != std::errc() || stop != end || cursor->empty() || offset > count)
    refuse(INVALID_PARAMS, "Invalid cursor");
  return offset;
}

}  // namespace

McpServer::McpServer(Implementation server_info) : McpServer(std::move(server_info), ServerOptions{}) {}

McpServer::McpServer(Implementation server_info, ServerOptions options)
    : server_info_(std::move(server_info)), options_(std::move(options)) {}

// The checks come before any change, so a refused tool leaves both tables as they were. The
// handler is stored first because its key is copied from tool.name, which the move into tools_
// then takes away.
void McpServer::add_tool(Tool tool, ToolHandler handler) {
  if (tool.name.empty()) throw rt::ValueError("A tool needs a name");
  if (handlers_.contains(tool.name)) throw rt::ValueError("Tool already registered: " + tool.name);
  if (!handler) throw rt::ValueError("Tool " + tool.name + " has no handler");
  if (tool.input_schema.empty()) tool.input_schema = rt::Map{{"type", "object"}};
  handlers_.emplace(tool.name, std::move(handler));
  tools_.push_back(std::move(tool));
}

// The pointer leads into the map's own node, so adding further tools does not invalidate it.
const ToolHandler* McpServer::find_handler(const std::string& name) const {
  auto found = handlers_.find(name);
  return found == handlers_.end() ? nullptr : &found->second;
}

ServerCapabilities McpServer::capabilities() const {
  ServerCapabilities capabilities;
  ListChangedCapability tools;
  tools.list_changed = false;  // the tool table is fixed once serving starts
  capabilities.tools = std::move(tools);
  return capabilities;
}

CallToolResult to_call_tool_result(ToolReturn value) {
  if (auto* result = std::get_if<CallToolResult>(&value)) return std::move(*result);
  const rt::Value& returned = std::get<rt::Value>(value);
  CallToolResult result;
  if (returned.is_null()) return result;
  TextContent block;
  block.text = returned.is_text() ? returned.as_text() : json_text(returned);
  result.content.emplace_back(std::move(block));
  return result;
}

rt::Awaitable<std::optional<JsonRpcMessage>> ServerSession::handle(JsonRpcMessage message) {
  // The pointer refers into message, which lives in this coroutine's frame, so the request and its
  // params stay valid while answer() is suspended.
  if (auto* request = std::get_if<JsonRpcRequest>(&message)) {
    std::optional<ErrorData> refusal;
    std::optional<rt::Map> result;
    try {
      result = co_await answer(*request);
    } catch (const McpError& e) {
      refusal = e.error();
    } catch (...) {
      // Our own fault, not the client's: say so without details, which may hold the request's data.
      auto error = rt::current_ordinary_error();
      detail::server_logger().error("Request %s failed: %s", request->method, rt::error_type_name(error));
      ErrorData internal;
      internal.code = INTERNAL_ERROR;
      internal.message = "Internal error";
      refusal = std::move(internal);
    }
    // Exactly one of refusal and result is set by now, so result can be dereferenced once refusal
    // is ruled out.
    if (refusal) co_return JsonRpcMessage(JsonRpcError(request->id, std::move(*refusal)));
    co_return JsonRpcMessage(JsonRpcResponse(request->id, std::move(*result)));
  }
  if (auto* notification = std::get_if<JsonRpcNotification>(&message)) {
    if (notification->method == method::NOTIFICATION_INITIALIZED) {
      initialized_ = true;
    } else {
      detail::server_logger().debug("Ignoring notification %s", notification->method);
    }
  } else {
    // This server sends no requests, so no response is awaited.
    detail::server_logger().debug("Ignoring a response from the client");
  }
  co_return std::nullopt;
}

rt::Awaitable<rt::Map> ServerSession::answer(const JsonRpcRequest& request) {
  detail::server_logger().debug("Request %s (id %s)", request.method, request_id_text(request.id));
  if (request.method == method::INITIALIZE) co_return initialize(request.params);
  if (request.method == method::PING) co_return rt::Map{};
  if (request.method == method::TOOLS_LIST) co_return list_tools(request.params);
  if (request.method == method::TOOLS_CALL) co_return co_await call_tool(request.params);
  // As refuse() never returns, the coroutine cannot run off its end without a value.
  refuse(METHOD_NOT_FOUND, "Method not found");
}

rt::Map ServerSession::initialize(const std::optional<rt::Map>& params) {
  auto offer = read_params<InitializeRequestParams>(params);
  InitializeResult result;
  result.protocol_version = choose_protocol_version(offer.protocol_version);
  result.capabilities = server_->capabilities();
  result.server_info = server_->server_info();
  result.instructions = server_->options().instructions;
  // The session changes only after the params have been read and the version chosen, so an
  // initialize refused for bad params leaves the earlier state in place.
  protocol_version_ = result.protocol_version;
  client_info_ = std::move(offer.client_info);
  detail::server_logger().debug("Initialized with protocol version %s", result.protocol_version);
  return to_value(result).as_map();
}

rt::Map ServerSession::list_tools(const std::optional<rt::Map>& params) const {
  auto page = read_params<PaginatedRequestParams>(params);
  const auto& tools = server_->tools();
  const std::size_t first = read_cursor(page.cursor, tools.size());
  const std::size_t size = server_->options().tools_page_size;
  // With 5 tools and a page size of 2, no cursor gives tools 0 and 1 and next_cursor "2"; cursor
  // "4" gives min(5, 6) = 5 as the end, so one tool and no next_cursor, which tells the client it
  // has them all.
  const std::size_t last = size == 0 ? tools.size() : std::min(tools.size(), first + size);
  ListToolsResult result;
  result.tools.assign(tools.begin() + static_cast<std::ptrdiff_t>(first),
                      tools.begin() + static_cast<std::ptrdiff_t>(last));
  if (last < tools.size()) result.next_cursor = std::to_string(last);
  return to_value(result).as_map();
}

rt::Awaitable<rt::Map> ServerSession::call_tool(const std::optional<rt::Map>& params) {
  auto call = read_params<CallToolRequestParams>(params);
  const ToolHandler* handler = server_->find_handler(call.name);
  // An unknown name is a protocol error and leaves through handle, whereas a failure of the tool
  // itself becomes a result below.
  if (!handler) refuse(INVALID_PARAMS, "Unknown tool: " + rt::utf8::excerpt(call.name));
  // A coroutine lambda's captures live in the lambda object, so the call holds its own copy of it.
  ToolHandler run = *handler;
  rt::Map arguments = call.arguments ? std::move(*call.arguments) : rt::Map{};
  std::optional<CallToolResult> result;
  std::exception_ptr failure;
  try {
    // The call is inside the try as well as the await, since a handler that is a plain function
    // can throw before it returns an awaitable. Converting the returned value is covered too.
    rt::Awaitable<ToolReturn> running = run(std::move(arguments));
    ToolReturn returned = co_await std::move(running);
    result = to_call_tool_result(std::move(returned));
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  if (failure) {
    // The log gets only the error's type; its text goes to the client in the result.
    detail::server_logger().debug("Tool %s failed: %s", call.name, rt::error_type_name(failure));
    result = error_result("Error executing tool " + call.name + ": " + rt::error_text(failure));
  }
  co_return to_value(*result).as_map();
}

}  // namespace ornil::mcp
