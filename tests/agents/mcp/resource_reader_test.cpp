// The LangChain adapter's resource reader against a scripted peer: what each kind of read result
// becomes, its failures, a read that never answers, and the choice of server.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ornil_agents/mcp/client/langchain/client.hpp"
#include "runtime/text/base64.hpp"
#include "runtime/value/errors.hpp"
#include "tests/agents/mcp/fake_servers.hpp"
#include "tests/agents/mcp/mcp_client_test_support.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace omcp = ornil::mcp;
using ornil::testing::answer;
using ornil::testing::fake_entry;
using ornil::testing::FakeServers;
using ornil::testing::initialize_answer;
using ornil::testing::McpClientLogs;
using ornil::testing::run;
using ornil_agents::mcp::client::LangchainMCPClient;
namespace logging = ornil::rt::logging;

// The length 6 counts the bytes \x89, P, N, G, \r and \n. The first byte cannot start valid UTF-8,
// so a payload that comes back equal to this one travelled as bytes and not as text.
const std::string PNG("\x89PNG\r\n", 6);

// The key decides the kind of content: "text" carries the value as it stands, "blob" carries it as
// base64. The caller encodes, which lets one case send a blob that is not base64 at all.
rt::Value entry(const std::string& uri, const char* key, const std::string& value, const std::string& mime) {
  return rt::Value::map({{"uri", uri}, {"mimeType", mime}, {key, value}});
}

// Answers resources/read by URI; "demo://never" gets no answer at all.
std::optional<omcp::JsonRpcMessage> resource_peer(const omcp::JsonRpcRequest& r) {
  if (r.method == "initialize") return initialize_answer(r, rt::Map{{"tools", rt::Value(rt::Map{})}});
  if (r.method == "tools/list") return answer(r, rt::Map{{"tools", rt::Value(rt::List{})}});
  // Other methods are refused rather than left unanswered, so an unexpected request shows up as an
  // error and not as a wait.
  if (r.method != "resources/read") return omcp::make_error_response(r.id, omcp::METHOD_NOT_FOUND, "no");
  const std::string uri = r.params->at("uri").as_text();
  rt::List contents;
  if (uri == "demo://text") contents = {entry(uri, "text", "hello", "text/plain")};
  // Both entries share a URI and a mime type, so only the text shows which of them the reader
  // took.
  if (uri == "demo://two")
    contents = {entry(uri, "text", "first", "text/plain"), entry(uri, "text", "second", "text/plain")};
  if (uri == "demo://blob")
    contents = {entry(uri, "blob", rt::base64::encode(PNG), "application/octet-stream")};
  if (uri == "demo://bad64") contents = {entry(uri, "blob", "not base64!", "image/png")};
  // With no message sent back, nothing but the reader's own timeout can end this read.
  if (uri == "demo://never") return std::nullopt;
  if (uri == "demo://missing") return omcp::make_error_response(r.id, omcp::INVALID_PARAMS, "unknown URI");
  return answer(r, rt::Map{{"contents", rt::Value(std::move(contents))}});
}

omcp::MCPResource resource(const std::string& uri, std::optional<std::string> mime = "text/plain",
                           std::optional<std::string> server = std::nullopt) {
  omcp::MCPResource out;
  out.uri = uri;
  out.mime_type = std::move(mime);
  // Annotations are created only when a server is named. Without one the description carries none
  // at all, which is the case where the client has to choose the server itself.
  if (server) {
    out.annotations.emplace();
    out.annotations->server = std::move(server);
  }
  return out;
}

class McpResourceReader : public ::testing::Test {
 protected:
  // Both servers run the same script, so their answers cannot tell them apart; a test that cares
  // which one was read has to compare the request counts.
  McpResourceReader() {
    fakes["a"].peer = resource_peer;
    fakes["b"].peer = resource_peer;
  }
  // The order of names matters: for {"a", "b"} the client falls back to a. An empty list builds a
  // client with no servers, which is accepted here and fails only when a resource is read.
  std::shared_ptr<LangchainMCPClient> client_of(const std::vector<std::string>& names) {
    rt::Map servers;
    for (const auto& name : names) servers.set(name, rt::Value(fake_entry({{"max_retries", 1}})));
    return std::make_shared<LangchainMCPClient>(rt::Value(std::move(servers)));
  }

  // As fixture members these outlive the clients, which are locals of the test bodies.
  FakeServers fakes;
  McpClientLogs logs;
};

TEST_F(McpResourceReader, TheFirstEntryBecomesTheBlobsData) {
  auto client = client_of({"a"});
  run([&]() -> rt::Awaitable<void> {
    lc::Blob text = co_await client->_process_resource(resource("demo://text"));
    // std::get throws if the variant holds the other alternative, so this line also checks that a
    // text entry stays a string; the blob case below does the same for Bytes.
    EXPECT_EQ(std::get<std::string>(text.data), "hello");
    EXPECT_EQ(text.mime_type, "text/plain");
    EXPECT_EQ(text.path, "demo://text");
    EXPECT_EQ(rt::Value(text.metadata).repr(), "{'uri': 'demo://text'}");

    lc::Blob first = co_await client->_process_resource(resource("demo://two"));
    // Two entries came back and the second is dropped: one read gives one blob.
    EXPECT_EQ(std::get<std::string>(first.data), "first");

    // The description's mime type, not the entry's own.
    lc::Blob blob = co_await client->_process_resource(resource("demo://blob", "image/png"));
    EXPECT_EQ(std::get<rt::Bytes>(blob.data).data(), PNG);
    EXPECT_EQ(blob.mime_type, "image/png");
    // Cleanup has to be awaited, so it takes place inside the coroutine, before run returns.
    co_await client->cleanup();
  });
  EXPECT_FALSE(logs.mentions("Failed to read MCP resource"));
}

TEST_F(McpResourceReader, FailuresAreLoggedAndRaisedAndATimeOutIsNot) {
  // The timeout is a static shared by every client in the process, so the value is kept here and
  // put back at the end for the tests that follow.
  const double saved = LangchainMCPClient::RESOURCE_FETCH_TIMEOUT;
  auto client = client_of({"a"});
  run([&]() -> rt::Awaitable<void> {
    const std::string empty =
        co_await ornil::testing::error_of(client->_process_resource(resource("demo://empty")));
    EXPECT_EQ(empty, "No contents found for resource demo://empty");
    EXPECT_TRUE(logs.has(logging::ERROR, "Failed to read MCP resource demo://empty: " + empty));

    // Caught by type, because what matters is that a decoding failure surfaces as ValueError; its
    // text is only compared with the logged one.
    try {
      (void)co_await client->_process_resource(resource("demo://bad64"));
      ADD_FAILURE() << "malformed base64 was read";
    } catch (const rt::ValueError& e) {
      EXPECT_TRUE(
          logs.has(logging::ERROR, "Failed to read MCP resource demo://bad64: " + std::string(e.what())));
    }

    // Reaches the server and fails there: the facade's line, then the reader's.
    const std::string refused = co_await ornil::testing::error_of(
        client->_process_resource(resource("demo://missing", "text/plain", "a")));
    // The refusal is logged at two levels, and both lines end with the same text that the caller
    // receives.
    EXPECT_TRUE(
        logs.has(logging::ERROR, "Failed to read resource 'demo://missing' from server 'a': " + refused));
    EXPECT_TRUE(logs.has(logging::ERROR, "Failed to read MCP resource demo://missing: " + refused));

    // Short only now: the first read above also connected, which a loaded machine may take longer for.
    LangchainMCPClient::RESOURCE_FETCH_TIMEOUT = 0.2;
    // The empty handler is the passing case. Any other exception type would leave the coroutine,
    // and a normal return reaches ADD_FAILURE.
    try {
      (void)co_await client->_process_resource(resource("demo://never"));
      ADD_FAILURE() << "a read that never answered returned";
    } catch (const rt::TimeoutError&) {
    }
    // A timeout reaches the caller without the log line that the three failures above produce.
    EXPECT_FALSE(logs.mentions("Failed to read MCP resource demo://never"));
    co_await client->cleanup();
  });
  LangchainMCPClient::RESOURCE_FETCH_TIMEOUT = saved;
}

TEST_F(McpResourceReader, TheServerIsTheAnnotatedOneElseTheFirst) {
  auto two = client_of({"a", "b"});
  run([&]() -> rt::Awaitable<void> {
    (void)co_await two->_process_resource(resource("demo://text", "text/plain", "b"));
    // The read went to b although a comes first in the table, so the annotation decided.
    EXPECT_EQ(fakes["b"].requests["resources/read"], 1);
    (void)co_await two->_process_resource(resource("demo://text", "text/plain", "c"));
    // Server c is not configured, so this read falls back to a. A count of exactly 1 also shows
    // that the earlier read, annotated with b, never touched a.
    EXPECT_EQ(fakes["a"].requests["resources/read"], 1);
    co_await two->cleanup();
  });
  EXPECT_TRUE(logs.has(logging::WARNING,
                       "Resource annotation requested server 'c' which is not configured; falling back"));

  auto none = client_of({});
  run([&]() -> rt::Awaitable<void> {
    try {
      (void)co_await none->_process_resource(resource("demo://text"));
      ADD_FAILURE() << "a resource was read without servers";
    } catch (const rt::ValueError& e) {
      // rfind with position 0 can match only at the start, so this is a prefix test; the reason
      // after the colon is left open.
      EXPECT_EQ(std::string(e.what()).rfind("Failed to determine server for resource demo://text: ", 0), 0u);
    }
  });
  EXPECT_FALSE(none->is_initialized());  // no reader ran
}

}  // namespace
