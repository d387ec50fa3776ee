// The MCP client of the agent-kit agent: every tool of every configured server as a kit
// FunctionTool, and an MCP resource as a record whose reader yields a kit Part.
//
//   auto client = std::make_shared<GoogleADKMCPClient>(servers);  // shared: the tools hold it weakly
//   AdkTools tools = co_await client->get_adk_tools();            // every server's, in table order
//
// A converted tool is named after the MCP tool, documented by its description (or "MCP tool:
// <name> (from server: <server>)"), and declares the MCP tool's input schema as its parameters. A
// call goes to the server that listed it (else the table's first) under the name the server gave
// it, whatever the tool is called later, and answers {"status": "success", "result": the one text,
// the list of texts, or "Tool executed successfully", "artifacts": images and embedded resources
// when there are any}; every ordinary failure, a result flagged as an error included, answers
// {"status": "error", "message": <text>} and is logged, never raised.
//
// The kit's tools are not chat-layer tools, so they come from get_adk_tools; the facade's
// get_tools (chat-layer tools) gives none. Converted tools are cached per server on first request
// and kept until cleanup(), which empties the cache in place however the facade's clean-up went.
// Logs go to "ornil_agents.mcp.client.google_adk.client".
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ornil_agents/mcp/client/base_mcp_client.hpp"
#include "platform/adk/function_tool.hpp"
#include "platform/adk/types.hpp"
#include "platform/mcp/client/tools_library.hpp"
#include "platform/mcp/types/content.hpp"
#include "platform/mcp/types/tool.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::mcp::client {

// A resource described for the kit: its description and a reader that reads it anew on each await.
struct AdkResourceRecord {
  std::string uri;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> mime_type;
  // The first entry of the resource's contents as a kit Part (text, or a blob's bytes with the
  // description's mime type); a failure as the text part "Error reading resource <uri>: <error>".
  std::function<ornil::rt::Awaitable<ornil::adk::Part>()> read_content;
  ornil::rt::Map metadata;  // {"uri": the URI, "annotations": their dump or none}
};

class GoogleADKMCPClient : public BaseMCPClient {
 public:
  using AdkTools = std::vector<std::shared_ptr<ornil::adk::FunctionTool>>;

  // Declared for the readers of both framework clients; this client's reader has no time limit.
  static constexpr int RESOURCE_FETCH_TIMEOUT = 10;

  explicit GoogleADKMCPClient(ornil::rt::Value servers);

  // The facade's initialisation, then one line with the number of cached MCP tools.
  ornil::rt::Awaitable<void> initialize() override;

  // One server's converted tools (a non-empty name), or every server's in table order ("": a
  // server whose conversion fails is logged and left out). Initialises first when needed. A new
  // list each time, of the cached tools.
  ornil::rt::Awaitable<AdkTools> get_adk_tools(std::string server = {});

  // The facade's clean-up, whose ordinary errors are only logged, then an empty tool cache.
  ornil::rt::Awaitable<void> cleanup() override;

  // The kit tool for one MCP tool listed by `server_name` (none: the table's first at each call).
  std::shared_ptr<ornil::adk::FunctionTool> _process_tool(
      const ornil::mcp::Tool& tool, std::optional<std::string> server_name = std::nullopt);
  // The record of a resource on its annotated server or the first; ValueError when there is none.
  ornil::rt::Awaitable<AdkResourceRecord> _process_resource(ornil::mcp::MCPResource resource);

  // The success form of a result; RuntimeError "MCP tool execution failed: <texts>" for an error one.
  static ornil::rt::Map _convert_call_tool_result(const ornil::mcp::CallToolResult& call_tool_result);
  static std::pair<std::vector<ornil::mcp::TextContent>, std::vector<ornil::mcp::ContentBlock>>
  _separate_contents(const std::vector<ornil::mcp::ContentBlock>& contents);
  // An image or embedded resource as an artifact map; none for another kind.
  static std::optional<ornil::rt::Map> _format_artifact(const ornil::mcp::ContentBlock& content);
  static std::string _format_error_message(const std::vector<ornil::mcp::TextContent>& text_contents);

  // Server name → its converted tools, as first converted.
  std::map<std::string, AdkTools> _adk_tools_cache;
};

}  // namespace ornil_agents::mcp::client
