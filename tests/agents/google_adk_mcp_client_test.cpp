// The agent-kit MCP client on its own: what a tool result becomes for the kit, how an MCP tool is
// converted, and the paths that need no server (no servers, clean-up before any connection).
#include <gtest/gtest.h>

#include "ornil_agents/mcp/client/google_adk/client.hpp"
#include "tests/agents/google_adk_support.hpp"

namespace {

using namespace google_adk_test;
namespace omcp = ornil::mcp;
using ornil_agents::mcp::client::GoogleADKMCPClient;

// Builds the result from its wire form, with keys such as "mimeType" and "isError", so the cases
// read like a server's answers.
omcp::CallToolResult result(const char* json) {
  return omcp::CallToolResult::model_validate(rt::parse_json(json));
}

TEST(GoogleADKMcpClient, ToolResultsBecomeASuccessMapOrAnError) {
  // The number of texts decides the shape of "result": none gives the stock sentence, one gives
  // the string itself, even an empty one, and two give a list. Images and resources go to
  // "artifacts", a key that is absent when there are none. A blob resource keeps its address with
  // a null text, and audio leaves no trace.
  struct Case {
    const char* name;
    const char* result;
    const char* converted;  // nullptr: the error below
    const char* error = nullptr;
  } cases[] = {
      {"nothing", R"({"content": []})", R"({"status": "success", "result": "Tool executed successfully"})"},
      {"one empty text", R"({"content": [{"type": "text", "text": ""}]})",
       R"({"status": "success", "result": ""})"},
      {"two texts", R"({"content": [{"type": "text", "text": "a"}, {"type": "text", "text": "b"}]})",
       R"({"status": "success", "result": ["a", "b"]})"},
      {"an image", R"({"content": [{"type": "image", "data": "iVBO", "mimeType": "image/png"}]})",
       R"({"status": "success", "result": "Tool executed successfully",
           "artifacts": [{"type": "image", "data": "iVBO", "mime_type": "image/png"}]})"},
      {"resources, text and blob",
       R"({"content": [{"type": "text", "text": "see"},
                       {"type": "resource", "resource": {"uri": "file:///a.txt", "text": "A"}},
                       {"type": "resource", "resource": {"uri": "file:///b.bin", "blob": "AAE="}}]})",
       R"({"status": "success", "result": "see", "artifacts": [{"type": "resource", "uri": "file:///a.txt", "text": "A"},
                                                               {"type": "resource", "uri": "file:///b.bin", "text": null}]})"},
      {"audio only is dropped",
       R"({"content": [{"type": "text", "text": "t"}, {"type": "audio", "data": "AA==", "mimeType": "audio/wav"}]})",
       R"({"status": "success", "result": "t"})"},
      {"an error",
       R"({"content": [{"type": "text", "text": "bad"}, {"type": "text", "text": "input"}], "isError": true})",
       nullptr, "MCP tool execution failed: bad input"},
      {"an error without text", R"({"content": [], "isError": true})", nullptr,
       "MCP tool execution failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.converted) {
      const rt::Map converted = GoogleADKMCPClient::_convert_call_tool_result(result(c.result));
      EXPECT_EQ(rt::Value(converted), rt::parse_json(c.converted)) << rt::Value(converted).repr();
      // The order of keys is checked on its own: "status" has to come first.
      EXPECT_EQ(converted.keys().front(), "status");
    } else {
      try {
        // A result marked isError throws and gives no map. Its texts are joined by a space, so
        // "bad" and "input" end the message as "bad input"; without texts the message stops after
        // the colon and space.
        GoogleADKMCPClient::_convert_call_tool_result(result(c.result));
        ADD_FAILURE();
      } catch (const rt::RuntimeError& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
    }
  }
}

TEST(GoogleADKMcpClient, AConvertedToolDeclaresTheServersSchemaAndAnswersErrorsAsMaps) {
  // Attached to the client's named logger before the client is made, so that no line of it is
  // missed.
  ornil::testing::LogCapture client_logs(
      ornil_agents::utils::LoggerManager().get_logger("ornil_agents.mcp.client.google_adk.client"));
  auto client = std::make_shared<GoogleADKMCPClient>(rt::Value(rt::Map{}));
  omcp::Tool tool = omcp::Tool::model_validate(rt::parse_json(
      R"({"name": "lookup", "inputSchema": {"type": "object", "properties": {"q": {"type": "string"}}}})"));
  // The tool has no description yet, so one is made from its name and the server's. Without a
  // server the text says "None", and once the tool has a description of its own, that is used
  // unchanged.
  auto converted = client->_process_tool(tool, "docs");
  EXPECT_EQ(converted->name, "lookup");
  EXPECT_EQ(converted->description, "MCP tool: lookup (from server: docs)");
  EXPECT_EQ(converted->declaration().parameters, tool.input_schema);
  EXPECT_EQ(client->_process_tool(tool)->description, "MCP tool: lookup (from server: None)");
  tool.description = "Looks things up.";
  EXPECT_EQ(client->_process_tool(tool)->description, "Looks things up.");

  // No server to call: the error form, logged, never raised.
  const rt::Value answer = rt::run(client->_process_tool(tool)->run_async(rt::Map{{"q", "x"}}, nullptr));
  // A failing call comes back as an ordinary result, so the model can read the message and the run
  // goes on. The conversion above throws, and this layer turns such errors into maps.
  EXPECT_EQ(answer, rt::parse_json(
                        R"({"status": "error", "message": "No MCP servers configured for executing tool"})"));
  EXPECT_TRUE(has_line(client_logs.messages(rt::logging::ERROR),
                       "MCP tool 'lookup' execution failed: No MCP servers configured for executing tool"));
}

TEST(GoogleADKMcpClient, AnEmptyTableGivesNoToolsAndCleanUpIsSafeToRepeat) {
  ornil::testing::LogCapture client_logs(
      ornil_agents::utils::LoggerManager().get_logger("ornil_agents.mcp.client.google_adk.client"));
  auto client = std::make_shared<GoogleADKMCPClient>(rt::Value(rt::Map{}));
  // Both calls come before any connection was made, and each must run through to its closing log
  // line, hence the count of two below.
  rt::run(client->cleanup());
  rt::run(client->cleanup());
  std::size_t completed = 0;
  for (const std::string& line : client_logs.messages(rt::logging::INFO))
    completed += line == "GoogleADKMCPClient cleanup completed";
  EXPECT_EQ(completed, 2u);
  // Cleaning up does not retire the client: asking for tools afterwards initialises it, here with
  // no servers and so no tools.
  EXPECT_TRUE(rt::run(client->get_adk_tools()).empty());
  EXPECT_TRUE(has_line(client_logs.messages(rt::logging::DEBUG),
                       "Retrieved 0 total ADK FunctionTools from 0 servers"));
  EXPECT_TRUE(has_line(client_logs.messages(rt::logging::INFO),
                       "GoogleADKMCPClient initialized with 0 MCP tools ready for ADK conversion"));
  // This third clean-up follows an initialisation, unlike the first two, and must leave the tool
  // cache empty.
  rt::run(client->cleanup());
  EXPECT_TRUE(client->_adk_tools_cache.empty());
}

}  // namespace
