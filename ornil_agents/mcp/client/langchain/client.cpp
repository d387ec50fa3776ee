/*
 * Turns the MCP tools of the base client into structured tools and reads MCP resources into Blobs.
 * get_tools and cleanup hand the client, its tool cache and a set of callbacks to the shared
 * framework helpers, and the convert callback leads back to _process_tool. A converted tool
 * carries a weak pointer to the client plus the server and tool names; a call locks that pointer,
 * goes through the base client's call_tool and has its result split into content and artifact.
 * Resources take a separate path, through read_resource_data under a time limit.
 */
#include "ornil_agents/mcp/client/langchain/client.hpp"

#include <exception>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "ornil_agents/mcp/client/framework_adapter.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/chat/structured_tool.hpp"
#include "platform/chat/tool_exception.hpp"
#include "platform/chat/tool_schema.hpp"
#include "platform/mcp/types/content.hpp"
#include "platform/mcp/types/resource.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::mcp::client {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace omcp = ornil::mcp;

namespace {

rt::logging::Logger& langchain_mcp_client_logger() {
  static rt::logging::Logger& instance =
      utils::LoggerManager().get_logger("ornil_agents.mcp.client.langchain.client");
  return instance;
}

// One call of a converted tool. Its own coroutine, taking everything by value: the tool (and the
// function it holds) may be dropped while a call is still running.
rt::Awaitable<rt::Value> call_mcp_tool(std::weak_ptr<BaseMCPClient> client, std::string server_name,
                                       std::string tool_name, rt::Map arguments) {
  // The strong pointer lives in the coroutine frame, so the client cannot be destroyed while the
  // call is suspended, even if its last outside owner lets go meanwhile.
  std::shared_ptr<BaseMCPClient> owner = client.lock();
  if (!owner) throw rt::RuntimeError("MCP client is no longer available");
  omcp::CallToolResult result = co_await owner->call_tool(server_name, tool_name, std::move(arguments));
  co_return LangchainMCPClient::_convert_call_tool_result(result);
}

// Built anew for each get_tools or cleanup. The convert callback holds the client by reference, so
// the adapter must not outlive it.
FrameworkAdapter<lc::ToolPtr> adapter(LangchainMCPClient& client) {
  return {.logger = langchain_mcp_client_logger(),
          .client_name = "LangchainMCPClient",
          .cleanup_done = "LangchainMCPClient cleanup complete",
          .cached_kind = "LangChain tools",
          .kind = "LangChain tools",
          .convert = [&client](const omcp::Tool& tool,
                               const std::string& server) { return client._process_tool(tool, server); },
          .describe = [](const lc::ToolPtr& tool) { return "LangChain tool '" + tool->name + "'"; }};
}

}  // namespace

LangchainMCPClient::LangchainMCPClient(rt::Value servers) : BaseMCPClient(std::move(servers)) {}

rt::Awaitable<void> LangchainMCPClient::initialize() {
  co_await BaseMCPClient::initialize();
  langchain_mcp_client_logger().info("LangchainMCPClient initialized with " +
                                     std::to_string(get_tools_count()) +
                                     " MCP tools available for conversion");
}

// For a client that no shared_ptr owns, weak_from_this gives an empty pointer: the conversion
// still succeeds, but a call of the tool then throws the RuntimeError of call_mcp_tool.
lc::ToolPtr LangchainMCPClient::_process_tool(const omcp::Tool& tool, const std::string& server_name) {
  // Held weakly: the client's cache holds this tool, so a strong hold would keep both for ever.
  lc::StructuredTool::AsyncFunction call = [client = weak_from_this(), server_name, tool_name = tool.name](
                                               rt::Map arguments, lc::RunnableConfig) {
    // The captured values are copied into the coroutine's parameters, so nothing in it refers back
    // to this lambda once it is suspended.
    return call_mcp_tool(client, server_name, tool_name, std::move(arguments));
  };
  std::string description = tool.description.value_or("");
  auto converted = std::make_shared<lc::StructuredTool>(tool.name, std::move(description),
                                                        lc::ToolSchema::from_json_schema(tool.input_schema),
                                                        std::move(call));
  // Tells the tool layer to split the function's two-element list, content first and artifact
  // second, which is the shape _convert_call_tool_result returns.
  converted->response_format = lc::ResponseFormat::content_and_artifact;
  if (tool.annotations) converted->metadata = tool.annotations->model_dump();
  return converted;
}

rt::Awaitable<BaseMCPClient::Tools> LangchainMCPClient::get_tools(std::string server) {
  co_return co_await framework_tools(*this, _langchain_tools_cache, adapter(*this), std::move(server));
}

rt::Awaitable<void> LangchainMCPClient::cleanup() {
  co_await framework_cleanup(*this, _langchain_tools_cache, adapter(*this));
}

// Sorts the blocks in one pass, keeping their order within each group. Texts "a" and "b" with an
// image between them give [["a", "b"], [image]]; a lone text "hi" gives ["hi", none]; a result
// without blocks gives ["", none].
rt::Value LangchainMCPClient::_convert_call_tool_result(const omcp::CallToolResult& call_tool_result) {
  rt::List texts;
  rt::List artifacts;
  for (const omcp::ContentBlock& block : call_tool_result.content) {
    if (const auto* text = std::get_if<omcp::TextContent>(&block))
      texts.push_back(rt::Value(text->text));
    else
      artifacts.push_back(omcp::to_value(block));
  }
  rt::Value content = texts.empty()       ? rt::Value("")
                      : texts.size() == 1 ? texts.front()
                                          : rt::Value(std::move(texts));
  // An absent flag counts as success. On an error only the content travels with the exception; the
  // artifacts are dropped.
  if (call_tool_result.is_error.value_or(false)) throw lc::ToolException(content);
  rt::Value artifact = artifacts.empty() ? rt::Value() : rt::Value(std::move(artifacts));
  return rt::Value::list({content, artifact});
}

rt::Awaitable<lc::Blob> LangchainMCPClient::_process_resource(omcp::MCPResource resource) {
  const std::string server_name = _determine_server_name_for_resource(resource);
  lc::Blob::Data data =
      co_await rt::wait_for(read_resource_data(server_name, resource.uri), RESOURCE_FETCH_TIMEOUT);
  rt::Map metadata{{"uri", resource.uri}};
  co_return lc::Blob::from_data(std::move(data), resource.mime_type, resource.uri, std::move(metadata));
}

// A time-out cancels this read: cancellation is not logged here.
rt::Awaitable<lc::Blob::Data> LangchainMCPClient::read_resource_data(std::string server_name,
                                                                     std::string uri) {
  // Filled by the catch below, so that an ordinary failure, the ValueError for empty contents
  // included, is logged in one place and then goes on unchanged.
  std::exception_ptr failure;
  try {
    omcp::ReadResourceResult result = co_await read_resource(server_name, uri);
    if (result.contents.empty()) throw rt::ValueError("No contents found for resource " + uri);
    // Only the first entry counts. The protocol layer's contents are text or blob, nothing else.
    const omcp::ResourceContents& first = result.contents.front();
    if (const auto* text = std::get_if<omcp::TextResourceContents>(&first))
      co_return lc::Blob::Data(text->text);
    co_return lc::Blob::Data(std::get<omcp::BlobResourceContents>(first).bytes());
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  langchain_mcp_client_logger().error("Failed to read MCP resource " + uri + ": " + rt::error_text(failure));
  std::rethrow_exception(failure);
}

}  // namespace ornil_agents::mcp::client
