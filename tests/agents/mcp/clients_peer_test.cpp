// The LangChain adapter and its facade against the official "everything" MCP server from npm, over
// stdio, SSE and streamable HTTP, beside our own test server: tools in server order, text and image
// results, an error result, both kinds of resource, and clean-up closing the sessions.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ornil_agents/mcp/client/langchain/client.hpp"
#include "platform/chat/structured_tool.hpp"
#include "platform/chat/tool_exception.hpp"
#include "platform/mcp/transports/stdio_transport.hpp"
#include "runtime/value/errors.hpp"
#include "tests/agents/mcp/mcp_client_test_support.hpp"
#include "tests/support/everything_server.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace omcp = ornil::mcp;
using ornil::testing::run;
using ornil_agents::mcp::client::LangchainMCPClient;
using Tools = LangchainMCPClient::Tools;

// The parameter names the transport; "stdio" runs the everything server as our child.
class McpClientsPeer : public ::testing::TestWithParam<std::string> {
 protected:
  // Fills `servers`, the table the test hands to the client. "ours" is stdio in each mode; the
  // parameter changes just how "everything" is reached.
  void SetUp() override {
    const std::string& mode = GetParam();
    rt::Map everything;
    if (mode == "stdio") {
      everything = rt::Map{{"command", "node"},
                           {"args", rt::Value(rt::List{ornil::testing::EVERYTHING_SERVER, "stdio"})}};
    } else {
      // The HTTP server has to exist before its base_url() goes into the entry. The sse entry
      // carries no "transport" key, so the client must work the transport out for itself, while
      // streamable HTTP is named outright.
      http_server.emplace(mode == "sse" ? "sse" : "streamableHttp");
      everything = mode == "sse"
                       ? rt::Map{{"url", http_server->base_url() + "/sse"}}
                       : rt::Map{{"url", http_server->base_url()}, {"transport", "streamable_http"}};
    }
    // Our own server first, so the table's order shows in the tools.
    servers.set("ours",
                rt::Value(rt::Map{{"command", MCP_TEST_SERVER}, {"args", rt::Value(rt::List{"stdio"})}}));
    servers.set("everything", rt::Value(everything));
  }

  // Empty in stdio mode. As a fixture member it outlives the client, which is a local of the test
  // body.
  std::optional<ornil::testing::EverythingHttpServer> http_server;
  rt::Map servers;
};

// Gives the first tool called `name` at index `from` or later, or null. Both servers offer "echo":
// with 5 tools of ours, from = 5 skips ours and finds theirs.
lc::ToolPtr find(const Tools& tools, const std::string& name, size_t from = 0) {
  for (size_t i = from; i < tools.size(); ++i)
    if (tools[i]->name == name) return tools[i];
  return nullptr;
}

// Reads the pid through the pooled session's transport. The cast is to a reference, so a server
// not reached over stdio makes it throw std::bad_cast; hence the mode check before asking for
// "everything".
int child_pid(LangchainMCPClient& client, const std::string& server) {
  auto session = client.session_pool.get_session(server);
  return dynamic_cast<omcp::StdioTransport&>(*session->connection_manager->transport()->ctx).pid();
}

TEST_P(McpClientsPeer, ToolsCallsAndResourcesOverPooledSessions) {
  auto client = std::make_shared<LangchainMCPClient>(rt::Value(servers));
  // Declared outside the coroutine because the pids are checked after the loop has ended. 0 means
  // there is no child to check.
  int ours_pid = 0;
  int everything_pid = 0;
  run([&]() -> rt::Awaitable<void> {
    Tools tools = co_await client->get_tools();
    // Our server's tools, then the everything server's, each in its own listing order.
    std::vector<std::string> expected;
    // Also the index in `tools` where the everything server's tools begin, which the lookups below
    // pass as `from`.
    size_t ours_count = 0;
    const std::vector<std::string> table_order{"ours", "everything"};
    for (const std::string& server : table_order) {
      std::vector<omcp::Tool> raw = co_await client->get_raw_mcp_tools(server);
      if (server == "ours") ours_count = raw.size();
      for (const auto& tool : raw) expected.push_back(tool.name);
    }
    std::vector<std::string> names;
    for (const auto& tool : tools) names.push_back(tool->name);
    EXPECT_EQ(names, expected);
    lc::ToolPtr our_echo = find(tools, "echo");
    lc::ToolPtr their_echo = find(tools, "echo", ours_count);
    auto image = std::dynamic_pointer_cast<lc::StructuredTool>(find(tools, "get-tiny-image", ours_count));
    lc::ToolPtr reference = find(tools, "get-resource-reference", ours_count);
    // gtest's ASSERT macros contain a plain return, which a coroutine may not have, so this
    // records the failure and leaves by co_return. The pids are then still 0 and the check after
    // the loop skips them.
    if (ours_count == 0 || !our_echo || !their_echo || !image || !reference) {
      ADD_FAILURE() << "a server's tools are missing";
      co_return;
    }
    EXPECT_EQ(our_echo->metadata.value_or(rt::Map{}).get("readOnlyHint"), rt::Value(true));

    // A renamed tool still calls the server's tool under its MCP name.
    rt::Map hi{{"message", "hi"}};
    EXPECT_EQ(co_await our_echo->ainvoke(rt::Value(hi)), rt::Value("Echo: hi"));
    their_echo->name = "everything_echo";
    EXPECT_EQ(co_await their_echo->ainvoke(rt::Value(hi)), rt::Value("Echo: hi"));

    // Calling coroutine() directly gives the pair of content and artifact; ainvoke() above gave
    // just the content.
    rt::Value pair = co_await image->coroutine()(rt::Map{}, {});
    const rt::Value artifact = pair.as_list().at(1);
    EXPECT_TRUE(artifact.is_list());
    if (artifact.is_list()) {
      EXPECT_EQ(artifact.as_list().at(0).at("type"), rt::Value("image"));
      EXPECT_EQ(artifact.as_list().at(0).at("mimeType"), rt::Value("image/png"));
    }

    rt::Map refused{{"resourceType", "Text"}, {"resourceId", 0}};
    try {
      (void)co_await reference->ainvoke(rt::Value(refused));
      ADD_FAILURE() << "resourceId 0 was accepted";
    } catch (const lc::ToolException& e) {
      EXPECT_STREQ(e.what(), "Invalid resourceId: 0. Must be a finite positive integer.");
    }
    // The same tool with a valid id, so its artifact can be compared with the refusal above.
    rt::Map embedded{{"resourceType", "Text"}, {"resourceId", 2}};
    rt::Value with_resource =
        co_await std::dynamic_pointer_cast<lc::StructuredTool>(reference)->coroutine()(embedded, {});
    EXPECT_EQ(with_resource.as_list().at(1).as_list().at(0).at("type"), rt::Value("resource"));

    omcp::MCPResource text;
    text.uri = "demo://resource/dynamic/text/1";
    text.mime_type = "text/plain";
    // `annotations` is optional and must be filled before the next line reaches through it.
    text.annotations.emplace();
    text.annotations->server = "everything";
    lc::Blob read_text = co_await client->_process_resource(text);
    // rfind(..., 0) == 0 tests the beginning only, so the rest of the text may vary. std::get
    // throws if the data is held as the other type: text must be a string, the blob rt::Bytes.
    EXPECT_EQ(std::get<std::string>(read_text.data).rfind("Resource 1: This is a plaintext resource", 0), 0u);
    omcp::MCPResource blob = text;
    blob.uri = "demo://resource/dynamic/blob/1";
    blob.mime_type = "application/octet-stream";
    lc::Blob read_blob = co_await client->_process_resource(blob);
    EXPECT_EQ(std::get<rt::Bytes>(read_blob.data).data().rfind("Resource 1: This is a base64 blob", 0), 0u);
    EXPECT_EQ(read_blob.mime_type, "application/octet-stream");

    ours_pid = child_pid(*client, "ours");
    if (GetParam() == "stdio") everything_pid = child_pid(*client, "everything");
    // One session for each server, however many listings, calls and reads went before.
    EXPECT_EQ(client->active_sessions().size(), 2u);
    co_await client->cleanup();
    EXPECT_EQ(client->get_session_count(), 0u);
  });
  // The stdio children were ended and reaped by the clean-up.
  for (int pid : {ours_pid, everything_pid}) {
    // kill(0, 0) would address our own process group and succeed, so 0 must be skipped. Signal 0
    // sends nothing and only looks the pid up; a child that ended but was not reaped would still
    // be found.
    if (pid == 0) continue;
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
}

// The parameter doubles as the test's name suffix, where gtest allows only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Transports, McpClientsPeer, ::testing::Values("stdio", "sse", "streamable_http"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
