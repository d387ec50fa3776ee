/*
 * Presents MCP tools and resources as ADK function tools and resource records. Tools are converted
 * on request through the shared framework functions and cached per server; a tool's call goes back
 * through the client to the server, and the answer is reshaped into a map with a "status" key.
 * Tools and resource readers hold the client weakly, so the client must be owned by a shared_ptr
 * and still be alive when they run. Ordinary failures of a call or a read are logged and returned
 * as data, not raised.
 */
#include "ornil_agents/mcp/client/google_adk/client.hpp"

#include <exception>
#include <memory>
#include <variant>

#include "ornil_agents/mcp/client/framework_adapter.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/mcp/types/resource.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::mcp::client {

namespace rt = ornil::rt;
namespace adk = ornil::adk;
namespace omcp = ornil::mcp;

namespace {

rt::logging::Logger& adk_mcp_client_logger() {
  // The lookup runs once, on the first call; later calls reuse the same reference.
  static rt::logging::Logger& instance =
      utils::LoggerManager().get_logger("ornil_agents.mcp.client.google_adk.client");
  return instance;
}

// Shares the "status" key with the success form, so the reader of a result can tell the two apart
// by that key alone.
rt::Map error_form(const std::string& message) { return rt::Map{{"status", "error"}, {"message", message}}; }

// One call of a converted tool. Its own coroutine, taking everything by value: the tool may be
// dropped while a call is still running.
rt::Awaitable<rt::Value> call_mcp_tool(std::weak_ptr<BaseMCPClient> client,
                                       std::optional<std::string> server_name, std::string tool_name,
                                       rt::Map arguments) {
  std::exception_ptr failure;
  try {
    // The strong pointer lives in the coroutine's frame, so the client cannot be destroyed while
    // the server's answer is awaited.
    std::shared_ptr<BaseMCPClient> owner = client.lock();
    if (!owner) throw rt::RuntimeError("MCP client is no longer available");
    // An empty name is treated like a missing one, and both fall back to the first server in table
    // order. With servers "a" and "b" and no name, the call goes to "a".
    std::optional<std::string> server = server_name && !server_name->empty() ? server_name : std::nullopt;
    if (!server && !owner->servers().empty()) server = owner->servers().keys().front();
    if (!server) throw rt::RuntimeError("No MCP servers configured for executing tool");
    omcp::CallToolResult result = co_await owner->call_tool(*server, tool_name, std::move(arguments));
    // The conversion stays inside the try because it throws when the server marks the result as an
    // error; such a result then takes the same path as a failed call and ends up in the error
    // form.
    co_return rt::Value(GoogleADKMCPClient::_convert_call_tool_result(result));
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  const std::string text = rt::error_text(failure);
  adk_mcp_client_logger().error("MCP tool '" + tool_name + "' execution failed: " + text);
  co_return rt::Value(error_form(text));
}

// Takes its arguments by value, as the reader that starts it may be gone before the read ends. A
// failure becomes a text part describing it, so the awaiting code receives a part in either case.
rt::Awaitable<adk::Part> read_resource_part(std::weak_ptr<BaseMCPClient> client, std::string server_name,
                                            omcp::MCPResource resource) {
  std::exception_ptr failure;
  try {
    std::shared_ptr<BaseMCPClient> owner = client.lock();
    if (!owner) throw rt::RuntimeError("MCP client is no longer available");
    omcp::ReadResourceResult result = co_await owner->read_resource(server_name, resource.uri);
    // Must come before front(), which is undefined on an empty vector.
    if (result.contents.empty()) throw rt::IndexError("list index out of range");
    // Only the first entry counts; the protocol layer's contents are text or blob.
    const omcp::ResourceContents& first = result.contents.front();
    if (const auto* text = std::get_if<omcp::TextResourceContents>(&first))
      co_return adk::Part::from_text(text->text);
    // The MIME type comes from the resource as it was listed, not from the contents just read; it
    // is empty when the listing gave none.
    co_return adk::Part::from_bytes(std::get<omcp::BlobResourceContents>(first).bytes(),
                                    resource.mime_type.value_or(""));
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  const std::string text = rt::error_text(failure);
  adk_mcp_client_logger().error("Failed to read MCP resource " + resource.uri + ": " + text);
  co_return adk::Part::from_text("Error reading resource " + resource.uri + ": " + text);
}

// The conversion captures the client by reference, so an adapter must not outlive it. The callers
// build one as a temporary inside their co_await expression, which keeps it alive until the
// awaited coroutine has finished.
FrameworkAdapter<std::shared_ptr<adk::FunctionTool>> adapter(GoogleADKMCPClient& client) {
  return {
      .logger = adk_mcp_client_logger(),
      .client_name = "GoogleADKMCPClient",
      .cleanup_done = "GoogleADKMCPClient cleanup completed",
      .cached_kind = "ADK tools",
      .kind = "ADK FunctionTools",
      .convert = [&client](const omcp::Tool& tool,
                           const std::string& server) { return client._process_tool(tool, server); },
      .describe = [](const std::shared_ptr<adk::FunctionTool>&) { return std::string("ADK FunctionTool"); }};
}

}  // namespace

GoogleADKMCPClient::GoogleADKMCPClient(rt::Value servers) : BaseMCPClient(std::move(servers)) {}

// The base must finish first, as the logged count is read from what it set up. No tool is
// converted here; that waits for the first get_adk_tools().
rt::Awaitable<void> GoogleADKMCPClient::initialize() {
  co_await BaseMCPClient::initialize();
  adk_mcp_client_logger().info("GoogleADKMCPClient initialized with " + std::to_string(get_tools_count()) +
                               " MCP tools ready for ADK conversion");
}

// An empty name asks for the tools of all servers, leaving out those whose conversion fails; with
// a name, a failed conversion is raised.
rt::Awaitable<GoogleADKMCPClient::AdkTools> GoogleADKMCPClient::get_adk_tools(std::string server) {
  co_return co_await framework_tools(*this, _adk_tools_cache, adapter(*this), std::move(server));
}

// If no shared_ptr owns the client at this point, weak_from_this() is empty and each call of the
// tool answers with the error form.
std::shared_ptr<adk::FunctionTool> GoogleADKMCPClient::_process_tool(const omcp::Tool& tool,
                                                                     std::optional<std::string> server_name) {
  // Held weakly: the client's cache holds this tool, so a strong hold would keep both for ever.
  adk::NamedFunction::Body call = [client = weak_from_this(), server_name, tool_name = tool.name](
                                      rt::Map arguments, std::shared_ptr<adk::ToolContext>) {
    // The captured names are copied into the coroutine's own parameters, so the running call does
    // not depend on this closure.
    return call_mcp_tool(client, server_name, tool_name, std::move(arguments));
  };
  std::string doc = tool.description.value_or("");
  // An empty description is replaced just like an absent one: tool "search" of server "files" gets
  // "MCP tool: search (from server: files)".
  if (doc.empty()) doc = "MCP tool: " + tool.name + " (from server: " + server_name.value_or("None") + ")";
  // The model is told the server's own schema, so it can give the arguments the tool takes.
  return std::make_shared<adk::FunctionTool>(
      std::make_shared<adk::NamedFunction>(tool.name, std::move(doc), tool.input_schema, std::move(call)));
}

// The shared function calls the base clean-up by its qualified name, so it does not come back into
// this override.
rt::Awaitable<void> GoogleADKMCPClient::cleanup() {
  co_await framework_cleanup(*this, _adk_tools_cache, adapter(*this));
}

// Nothing is read from the server here. The record carries a reader that fetches the contents when
// called, and anew on each call; the server is settled now, so later reads go to the same one.
rt::Awaitable<AdkResourceRecord> GoogleADKMCPClient::_process_resource(omcp::MCPResource resource) {
  const std::string server_name = _determine_server_name_for_resource(resource);
  rt::Map metadata{
      {"uri", resource.uri},
      {"annotations", resource.annotations ? rt::Value(resource.annotations->model_dump()) : rt::Value()}};
  std::function<rt::Awaitable<adk::Part>()> reader = [client = weak_from_this(), server_name, resource] {
    return read_resource_part(client, server_name, resource);
  };
  co_return AdkResourceRecord{resource.uri,       resource.name,     resource.description,
                              resource.mime_type, std::move(reader), std::move(metadata)};
}

// The shape of "result" depends on the number of texts: none gives a fixed sentence, one gives
// that text itself, and two or more give a list, so "a" and "b" become ["a", "b"]. An absent error
// flag counts as success.
rt::Map GoogleADKMCPClient::_convert_call_tool_result(const omcp::CallToolResult& call_tool_result) {
  auto [texts, others] = _separate_contents(call_tool_result.content);
  if (call_tool_result.is_error.value_or(false))
    throw rt::RuntimeError("MCP tool execution failed: " + _format_error_message(texts));
  rt::Map result{{"status", "success"}};
  if (texts.empty()) {
    result.set("result", "Tool executed successfully");
  } else if (texts.size() == 1) {
    result.set("result", texts.front().text);
  } else {
    rt::List all;
    for (const omcp::TextContent& text : texts) all.push_back(text.text);
    result.set("result", rt::Value(std::move(all)));
  }
  rt::List artifacts;
  for (const omcp::ContentBlock& content : others)
    if (std::optional<rt::Map> artifact = _format_artifact(content))
      artifacts.push_back(rt::Value(std::move(*artifact)));
  // The key is left out when there are no artifacts, so readers must test for it.
  if (!artifacts.empty()) result.set("artifacts", rt::Value(std::move(artifacts)));
  return result;
}

// Order is kept within each half, but not between them: text A, image, text B gives the texts A, B
// and the image apart.
std::pair<std::vector<omcp::TextContent>, std::vector<omcp::ContentBlock>>
GoogleADKMCPClient::_separate_contents(const std::vector<omcp::ContentBlock>& contents) {
  std::pair<std::vector<omcp::TextContent>, std::vector<omcp::ContentBlock>> split;
  for (const omcp::ContentBlock& content : contents) {
    if (const auto* text = std::get_if<omcp::TextContent>(&content))
      split.first.push_back(*text);
    else
      split.second.push_back(content);
  }
  return split;
}

// Content that is neither an image nor an embedded resource gives nullopt, and the caller leaves
// it out of the artifacts.
std::optional<rt::Map> GoogleADKMCPClient::_format_artifact(const omcp::ContentBlock& content) {
  if (const auto* image = std::get_if<omcp::ImageContent>(&content))
    return rt::Map{{"type", "image"}, {"data", image->data}, {"mime_type", image->mime_type}};
  if (const auto* embedded = std::get_if<omcp::EmbeddedResource>(&content)) {
    if (const auto* text = std::get_if<omcp::TextResourceContents>(&embedded->resource))
      return rt::Map{{"type", "resource"}, {"uri", text->uri}, {"text", text->text}};
    const auto& blob = std::get<omcp::BlobResourceContents>(embedded->resource);
    // A binary resource is passed on by its URI alone: "text" is present but null, and the bytes
    // are not included.
    return rt::Map{{"type", "resource"}, {"uri", blob.uri}, {"text", rt::Value()}};
  }
  return std::nullopt;
}

// Joins with single spaces: "disk full" and "retry" give "disk full retry". No texts give an empty
// message.
std::string GoogleADKMCPClient::_format_error_message(const std::vector<omcp::TextContent>& text_contents) {
  std::string message;
  for (std::size_t i = 0; i < text_contents.size(); ++i)
    message += (i > 0 ? " " : "") + text_contents[i].text;
  return message;
}

}  // namespace ornil_agents::mcp::client
