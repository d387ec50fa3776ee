// The LangChain adapter over fake transports serving our McpServer: the result conversion, the
// converted tools and their calls, the per-server cache, failing servers, clean-up, and the weak
// hold of a converted tool on its client.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ornil_agents/mcp/client/langchain/client.hpp"
#include "platform/chat/structured_tool.hpp"
#include "platform/chat/tool_exception.hpp"
#include "runtime/value/errors.hpp"
#include "tests/agents/mcp/fake_servers.hpp"
#include "tests/agents/mcp/mcp_client_test_support.hpp"
#include "tests/platform_mcp/test_server_tools.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace omcp = ornil::mcp;
using ornil::testing::fake_table;
using ornil::testing::FakeServers;
using ornil::testing::McpClientLogs;
using ornil::testing::run;
using ornil::testing::Step;
using ornil_agents::mcp::client::LangchainMCPClient;
using Tools = LangchainMCPClient::Tools;
namespace logging = ornil::rt::logging;

// A server whose tools answer "<server>:<tool> <arguments>".
std::shared_ptr<omcp::McpServer> server_with(const std::string& server, std::vector<omcp::Tool> tools) {
  // The tools answer with their server's name in front, so a test can tell from the text alone
  // which server ran a call, even when two servers share a tool name.
  omcp::Implementation info;
  info.name = server;
  info.version = "1";
  auto out = std::make_shared<omcp::McpServer>(info);
  for (auto& tool : tools) {
    // Built before the tool is moved into the server, and captured by value because the handler
    // outlives this loop. Tool a1 on server a, called without arguments, answers "a:a1 {}".
    const std::string label = server + ":" + tool.name;
    out->add_tool(std::move(tool), [label](rt::Map args) -> rt::Awaitable<omcp::ToolReturn> {
      co_return rt::Value(label + " " + rt::Value(args).repr());
    });
  }
  return out;
}

// The name doubles as the description, so a test that needs another description, or none, sets it
// afterwards.
omcp::Tool plain(const std::string& name) { return ornil::testing::make_tool(name, name, rt::Map{}); }

// Keeps order and duplicates, which the tests on equal names from two servers depend on.
std::vector<std::string> names_of(const Tools& tools) {
  std::vector<std::string> out;
  for (const auto& tool : tools) out.push_back(tool->name);
  return out;
}

// Builds the result from its wire form, so the conversion sees what parsing a server's reply would
// give. The error flag is left out unless it is set.
omcp::CallToolResult result_of(rt::List content, bool is_error = false) {
  rt::Map wire{{"content", rt::Value(std::move(content))}};
  if (is_error) wire.set("isError", true);
  return omcp::from_value<omcp::CallToolResult>(rt::Value(std::move(wire)));
}

rt::Value text_block(const std::string& text) { return rt::Value::map({{"type", "text"}, {"text", text}}); }

TEST(LangchainMcpClient, ConvertsResultsIntoContentAndArtifact) {
  const rt::Value image = rt::Value::map({{"type", "image"}, {"data", "iVBO"}, {"mimeType", "image/png"}});
  const rt::Value embedded = rt::Value::map(
      {{"type", "resource"}, {"resource", rt::Value::map({{"uri", "demo://r"}, {"text", "inside"}})}});
  struct Case {
    const char* label;
    rt::List content;
    const char* pair;  // repr of [content, artifact]
  };
  // The number of texts decides the shape of the content: none gives an empty string, one gives
  // the string itself, several give a list. Blocks that are not text go into the artifact list,
  // which is None when there are none.
  const Case cases[] = {
      {"nothing", {}, "['', None]"},
      {"one text and an image",
       {text_block("look"), image},
       "['look', [{'type': 'image', 'data': 'iVBO', 'mimeType': 'image/png'}]]"},
      {"two texts", {text_block("a"), text_block("b")}, "[['a', 'b'], None]"},
      {"an embedded resource alone",
       {embedded},
       "['', [{'type': 'resource', 'resource': {'uri': 'demo://r', 'text': 'inside'}}]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Comparing the repr tells a lone text from a list holding one text, 'look' from ['look'].
    EXPECT_EQ(LangchainMCPClient::_convert_call_tool_result(result_of(c.content)).repr(), c.pair);
  }
  // An error result raises its content; its other blocks are dropped.
  struct ErrorCase {
    rt::List content;
    const char* argument;
  };
  // The argument follows the same rule as the content above: one text is a string, two are a list,
  // and an image alone leaves the empty string.
  const ErrorCase errors[] = {
      {{text_block("broken"), image}, "'broken'"},
      {{text_block("a"), text_block("b")}, "['a', 'b']"},
      {{image}, "''"},
  };
  for (const auto& c : errors) {
    try {
      (void)LangchainMCPClient::_convert_call_tool_result(result_of(c.content, true));
      // Reached when the conversion returns normally; the exception otherwise jumps past it to the
      // handler, which needs the object to read its argument.
      ADD_FAILURE() << "no ToolException";
    } catch (const lc::ToolException& e) {
      EXPECT_EQ(e.argument().repr(), c.argument);
    }
  }
}

TEST(LangchainMcpClient, ToolsKeepTheirMcpShapeAndCallTheirServerUnderItsName) {
  FakeServers fakes;
  omcp::Tool dotted = plain("files.read-all");
  // Left without a description on purpose: the converted tool must then carry an empty one.
  dotted.description = std::nullopt;
  dotted.input_schema = ornil::testing::object_schema(rt::Map{{"path", rt::Value::map({{"type", "string"}})}},
                                                      rt::List{"path"});
  omcp::ToolAnnotations hints;
  // The other hints stay unset and must still appear in the tool's metadata, as None.
  hints.read_only_hint = true;
  omcp::Tool hinted = plain("shared");
  hinted.description = "";
  hinted.annotations = hints;
  // The list holds copies, so dotted can still be compared with the converted tool's schema below.
  fakes["a"].server = server_with("a", {dotted, hinted});
  fakes["b"].server = server_with("b", {plain("shared")});
  McpClientLogs logs;
  // The order of the names here is the order in which the tools are expected, a before b.
  auto client = std::make_shared<LangchainMCPClient>(fake_table({"a", "b"}));
  run([&]() -> rt::Awaitable<void> {
    const std::vector<std::string> expected{"files.read-all", "shared", "shared"};
    Tools tools = co_await client->get_tools();
    // Both servers' "shared" are kept, the first server's first.
    EXPECT_EQ(names_of(tools), expected);
    // The checks below index up to 2, so the coroutine leaves early when the count is wrong.
    if (tools.size() != 3) co_return;
    EXPECT_EQ(tools[0]->description, "");
    EXPECT_EQ(rt::Value(tools[0]->args_schema.json_schema()), rt::Value(dotted.input_schema));
    // This tool has no annotations, so it gets no metadata at all, as opposed to a map full of
    // None.
    EXPECT_FALSE(tools[0]->metadata.has_value());
    EXPECT_EQ(rt::Value(tools[1]->metadata.value_or(rt::Map{})).repr(),
              "{'title': None, 'readOnlyHint': True, 'destructiveHint': None, 'idempotentHint': None, "
              "'openWorldHint': None}");

    // A renamed tool still calls the server's tool of the server that listed it.
    tools[0]->name = "files_read_all";
    rt::Map args{{"path", "x"}};
    // The name under which the server knows the tool was fixed at conversion, so the answer still
    // says files.read-all.
    EXPECT_EQ(co_await tools[0]->ainvoke(rt::Value(args)), rt::Value("a:files.read-all {'path': 'x'}"));
    // Index 2 is the "shared" of server b; the answer's prefix proves that the call did not go to
    // a's tool of the same name.
    EXPECT_EQ(co_await tools[2]->ainvoke(rt::Value(rt::Map{})), rt::Value("b:shared {}"));
    // Calling the coroutine directly shows the raw pair of content and artifact, where ainvoke
    // above returned just the content.
    rt::Value pair =
        co_await std::dynamic_pointer_cast<lc::StructuredTool>(tools[1])->coroutine()(rt::Map{}, {});
    EXPECT_EQ(pair.repr(), "['a:shared {}', None]");

    // Later requests come from the cache: the same tools (the renamed one too), in a new list.
    Tools again = co_await client->get_tools();
    EXPECT_EQ(again, tools);
    // Emptying the returned list must not touch the cache, which the next request for b checks.
    again.clear();
    EXPECT_EQ((co_await client->get_tools("b")).size(), 1u);
    co_await client->cleanup();
  });
  EXPECT_EQ(
      logs.count(logging::INFO, "LangchainMCPClient initialized with 3 MCP tools available for conversion"),
      1);
  EXPECT_EQ(logs.count(logging::INFO, "Converting and caching tools for server 'a'"), 1);
  EXPECT_TRUE(logs.has(logging::INFO,
                       "Converted MCP tool 'files.read-all' to LangChain tool 'files.read-all' for "
                       "server 'a'"));
  EXPECT_TRUE(logs.has(logging::DEBUG, "Cached 2 LangChain tools for server 'a'"));
  // Three requests were made: the first converted both servers, the second hit the cache for a and
  // b, the third asked for b alone. That makes one hit for a and two for b.
  EXPECT_EQ(logs.count(logging::DEBUG, "Using cached LangChain tools for server 'a'"), 1);
  EXPECT_EQ(logs.count(logging::DEBUG, "Using cached LangChain tools for server 'b'"), 2);
  EXPECT_TRUE(logs.has(logging::DEBUG, "Retrieved 3 total LangChain tools from 2 servers"));
}

TEST(LangchainMcpClient, ErrorResultsRaiseToolExceptionAndFailedCallsPassThrough) {
  FakeServers fakes;
  fakes["t"].server = ornil::testing::make_test_server();
  auto client = std::make_shared<LangchainMCPClient>(fake_table({"t"}));
  run([&]() -> rt::Awaitable<void> {
    Tools tools = co_await client->get_tools("t");
    // Gives an empty pointer when no tool matches. It is spelled as a ToolPtr because both returns
    // of the lambda must deduce the same type.
    auto find = [&](const std::string& name) {
      for (const auto& tool : tools)
        if (tool->name == name) return tool;
      return lc::ToolPtr();
    };
    if (!find("fail") || !find("echo")) {
      ADD_FAILURE() << "the test server's tools are missing";
      co_return;
    }
    // The tool's own failure reaches the client as a result flagged as an error, and the
    // conversion turns that into the ToolException caught here.
    try {
      (void)co_await find("fail")->ainvoke(rt::Value(rt::Map{}));
      ADD_FAILURE() << "no error";
    } catch (const lc::ToolException& e) {
      EXPECT_STREQ(e.what(), "Error executing tool fail: the tool failed on purpose");
    }
    // The server refuses the call itself: the session's error, not a ToolException.
    try {
      (void)co_await client->call_tool("t", "missing", rt::Map{});
      ADD_FAILURE() << "an unknown tool answered";
    } catch (const lc::ToolException&) {
      ADD_FAILURE() << "a refused call became a ToolException";
    } catch (const rt::ConnectionError&) {
    }
    co_await client->cleanup();
  });
}

TEST(LangchainMcpClient, UnknownAndFailingServersGiveNoToolsAndAreRetriedOnlyWhenNothingWasCached) {
  FakeServers fakes;
  omcp::Tool not_an_object = plain("odd");
  // A schema whose type is not "object" is what makes the listing of server bad fail, while good
  // stays usable.
  not_an_object.input_schema = rt::Map{{"type", "string"}};
  fakes["bad"].server = server_with("bad", {not_an_object});
  fakes["good"].server = server_with("good", {plain("g1")});
  McpClientLogs logs;
  auto client = std::make_shared<LangchainMCPClient>(fake_table({"bad", "good"}));
  run([&]() -> rt::Awaitable<void> {
    // An unknown name gives an empty list, and that empty list is cached: the second request is a
    // cache hit and logs no second warning.
    EXPECT_TRUE((co_await client->get_tools("nowhere")).empty());
    EXPECT_TRUE((co_await client->get_tools("nowhere")).empty());
    EXPECT_TRUE(client->_langchain_tools_cache.contains("nowhere"));
    const std::vector<std::string> good_only{"g1"};
    // The failure of bad is logged and skipped, so the tools of good still arrive.
    Tools first = co_await client->get_tools();
    EXPECT_EQ(names_of(first), good_only);
    Tools second = co_await client->get_tools();
    EXPECT_EQ(names_of(second), good_only);
    // A failed server leaves no cache entry, so each of the two full requests tries it again. This
    // accounts for the two conversion lines and two warnings counted below.
    EXPECT_FALSE(client->_langchain_tools_cache.contains("bad"));
    co_await client->cleanup();
  });
  EXPECT_EQ(logs.count(logging::WARNING, "Server 'nowhere' not found in configuration"), 1);
  EXPECT_EQ(logs.count(logging::DEBUG, "Using cached LangChain tools for server 'nowhere'"), 1);
  EXPECT_EQ(logs.count(logging::INFO, "Converting and caching tools for server 'bad'"), 2);
  int warnings = 0;
  for (const auto& line : logs.messages(logging::WARNING))
    if (line.rfind("Failed to get tools from server 'bad': ", 0) == 0) ++warnings;
  EXPECT_EQ(warnings, 2);
}

TEST(LangchainMcpClient, CleanupRunsOnEveryPathAndAfterItToolsAreConvertedAnew) {
  FakeServers fakes;
  fakes["a"].server = server_with("a", {plain("a1")});
  McpClientLogs logs;
  auto fresh = std::make_shared<LangchainMCPClient>(fake_table({"a"}));
  run([&]() -> rt::Awaitable<void> {
    co_await fresh->cleanup();  // never initialised: both lines, nothing raised
    co_await fresh->cleanup();
    Tools first = co_await fresh->get_tools();
    co_await fresh->cleanup();
    EXPECT_TRUE(fresh->_langchain_tools_cache.empty());
    Tools second = co_await fresh->get_tools();
    EXPECT_EQ(second.size(), 1u);
    if (second.empty() || first.empty()) co_return;
    // The old tool is still held by first, so its address cannot be reused and different pointers
    // do mean a new conversion.
    EXPECT_NE(second[0], first[0]);
    // A tool handed out before a clean-up still works: its call initialises the client again.
    co_await fresh->cleanup();
    EXPECT_EQ(co_await first[0]->ainvoke(rt::Value(rt::Map{})), rt::Value("a:a1 {}"));
    EXPECT_TRUE(fresh->is_initialized());
    co_await fresh->cleanup();
  });
  // Five clean-ups ran: two before any use, one after the first listing, one before the old tool
  // is called and one at the end.
  EXPECT_EQ(logs.count(logging::INFO, "Cleaning up LangchainMCPClient resources"), 5);
  EXPECT_EQ(logs.count(logging::INFO, "LangchainMCPClient cleanup complete"), 5);

  // A failed initialisation runs this client's own clean-up before its error arrives.
  fakes["down"].steps = {Step::refuse};
  // The lines of the five clean-ups above would otherwise satisfy the check for the failing
  // client.
  logs.handler().clear();
  auto failing = std::make_shared<LangchainMCPClient>(fake_table({"down"}));
  run([&]() -> rt::Awaitable<void> {
    // error_of returns an empty string when nothing was raised, so a non-empty one means that
    // get_tools failed.
    EXPECT_FALSE((co_await ornil::testing::error_of(failing->get_tools())).empty());
  });
  EXPECT_TRUE(logs.has(logging::INFO, "Cleaning up LangchainMCPClient resources"));
  EXPECT_FALSE(logs.mentions("MCP tools available for conversion"));
}

// The client's cache holds its tools, and a tool holds its client weakly: letting go of the client
// closes its sessions even while its tools are still held, and the tools then refuse to run.
TEST(LangchainMcpClient, ToolsHoldTheirClientWeakly) {
  FakeServers fakes;
  fakes["a"].server = server_with("a", {plain("a1")});
  // Declared outside the coroutine, so the tools outlive both the client and the run.
  Tools tools;
  std::weak_ptr<LangchainMCPClient> gone;
  run([&]() -> rt::Awaitable<void> {
    // Created inside the coroutine so that this is the one strong reference the test holds, and
    // the reset below lets go of it.
    auto client = std::make_shared<LangchainMCPClient>(fake_table({"a"}));
    gone = client;
    tools = co_await client->get_tools();
    client.reset();
    // Strong references from the tools would close a cycle, client to cache to tool to client, and
    // the client would still be alive here.
    EXPECT_TRUE(gone.expired());
    try {
      (void)co_await tools[0]->ainvoke(rt::Value(rt::Map{}));
      ADD_FAILURE() << "a tool of a client that is gone ran";
    } catch (const rt::RuntimeError& e) {
      EXPECT_STREQ(e.what(), "MCP client is no longer available");
    }
  });
  EXPECT_EQ(*fakes["a"].closes, 1);  // the pool's destruction closed the connection
}

}  // namespace
