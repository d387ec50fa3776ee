// The MCP client of the graph agents: every tool of every configured server as a structured tool of
// the chat layer, and an MCP resource read into a Blob.
//
//   auto client = std::make_shared<LangchainMCPClient>(servers);  // shared: the tools hold it weakly
//   Tools tools = co_await client->get_tools();                   // every server's, in table order
//   rt::Map args{{"message", "hi"}};
//   rt::Value text = co_await tools[0]->ainvoke(args);
//
// A converted tool keeps its MCP name, its description ("" when none), the server's input schema as
// given and the annotations as metadata. It calls the server that listed it under the name the
// server gave it, so renaming the tool changes nothing of the call. Its function returns the pair
// [content, artifact]: the text of a single text block, a list of the texts of several, or "";
// and the other blocks (images, resources, ...) in their wire form, or none. A result the server
// marks as an error raises lc::ToolException with the content; every other failure of the call
// propagates as the facade raised it.
//
// Converted tools are cached per server on first request and kept until cleanup(), which empties
// the cache in place. A tool holds its client weakly (the client's cache holds the tool): once the
// last owner has let the client go, a call raises rt::RuntimeError "MCP client is no longer
// available". Logs go to "ornil_agents.mcp.client.langchain.client".
#pragma once

#include <map>
#include <string>

#include "ornil_agents/mcp/client/base_mcp_client.hpp"
#include "platform/chat/blob.hpp"
#include "platform/mcp/client/tools_library.hpp"
#include "platform/mcp/types/tool.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::mcp::client {

class LangchainMCPClient : public BaseMCPClient {
 public:
  // Seconds _process_resource waits for a resource's contents; a test may lower it.
  static inline double RESOURCE_FETCH_TIMEOUT = 10;

  explicit LangchainMCPClient(ornil::rt::Value servers);

  // The facade's initialisation, then one line with the number of cached tools.
  ornil::rt::Awaitable<void> initialize() override;

  // One server's converted tools (a non-empty name), or every server's in table order ("" or no
  // argument: a server whose conversion fails is logged and left out). Initialises first when
  // needed. A new list each time, of the cached tools.
  using BaseMCPClient::get_tools;
  ornil::rt::Awaitable<Tools> get_tools(std::string server) override;

  // The facade's clean-up, whose ordinary errors are only logged, then an empty tool cache.
  ornil::rt::Awaitable<void> cleanup() override;

  // Reads the resource now, from its annotated server or the first one, within
  // RESOURCE_FETCH_TIMEOUT (rt::TimeoutError past it): the first entry's text, or a blob's decoded
  // bytes, with the resource's mime type, its URI as path and {"uri": URI} as metadata.
  ornil::rt::Awaitable<ornil::lc::Blob> _process_resource(ornil::mcp::MCPResource resource);

  // The structured tool for one MCP tool of a server; makes no call.
  ornil::lc::ToolPtr _process_tool(const ornil::mcp::Tool& tool, const std::string& server_name);
  // [content, artifact] of a result; lc::ToolException with the content for an isError one.
  static ornil::rt::Value _convert_call_tool_result(const ornil::mcp::CallToolResult& call_tool_result);

  // Server name → its converted tools, as first converted.
  std::map<std::string, Tools> _langchain_tools_cache;

 private:
  ornil::rt::Awaitable<ornil::lc::Blob::Data> read_resource_data(std::string server_name, std::string uri);
};

}  // namespace ornil_agents::mcp::client
