// The official TypeScript SDK's client (tests/peers/mcp_client_check.mjs) against our test server
// program over stdio, SSE and streamable HTTP.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "runtime/value/json.hpp"
#include "runtime/value/value.hpp"
#include "tests/support/child_process.hpp"

namespace {

namespace rt = ornil::rt;

// Runs a Node script that drives the MCP server program and judges the server by the JSON report
// the script prints. For stdio the script receives the server's path and arguments as its own; for
// the HTTP transports the test starts the server, reads its port and passes a URL. Either way
// run_check turns the output into a value and expect_a_full_conversation holds it to the same
// expectations. The script path is relative, so node resolves it against its working directory.
const std::string CLIENT_CHECK = "tests/peers/mcp_client_check.mjs";

rt::Value run_check(std::vector<std::string> args) {
  std::vector<std::string> argv{"node", CLIENT_CHECK};
  argv.insert(argv.end(), args.begin(), args.end());
  ornil::testing::ChildProcess check(argv.front(), {argv.begin() + 1, argv.end()});
  const std::string out = check.read_all();
  // Waiting comes after the output is read to its end, so a long report cannot leave the child
  // stuck on a full pipe. A bad exit status is recorded with the output, and parsing still goes
  // on.
  EXPECT_EQ(check.wait(), 0) << out;
  return rt::parse_json(out);
}

void expect_a_full_conversation(const rt::Value& seen) {
  // A fatal assertion leaves only this function, so the caller carries on after it.
  ASSERT_FALSE(seen.contains("failure")) << seen.at("failure").as_text();
  EXPECT_EQ(seen.at("server").at("name").as_text(), "ornil-test-server");
  EXPECT_TRUE(seen.at("capabilities").contains("tools"));
  // Comparing the dumped text checks the order of the tools as well as their names.
  EXPECT_EQ(rt::dump_json(seen.at("tools")), R"(["echo", "add", "fail", "sleep"])");
  EXPECT_EQ(seen.at("echo_schema").at("required").as_list().at(0).as_text(), "message");
  EXPECT_TRUE(seen.at("echo_read_only").as_bool());
  EXPECT_EQ(seen.at("echo").at("text").as_text(), "Echo: from the SDK ✓");
  EXPECT_FALSE(seen.at("echo").at("isError").as_bool());
  EXPECT_EQ(seen.at("add").as_text(), "42");
  EXPECT_TRUE(seen.at("fail").at("isError").as_bool());
  EXPECT_EQ(seen.at("fail").at("text").as_text(), "Error executing tool fail: the tool failed on purpose");
  // JSON-RPC's code for invalid params; -32601 below is method not found.
  EXPECT_EQ(seen.at("unknown").at("error").at("code").as_int(), -32602);
  EXPECT_EQ(seen.at("prompts").at("error").at("code").as_int(), -32601);
}

TEST(SdkClientPeer, TalksToOurServerOverStdio) {
  rt::Value seen = run_check({"stdio", MCP_TEST_SERVER, "stdio"});
  expect_a_full_conversation(seen);
}

struct HttpCase {
  std::vector<std::string> server_args;
  std::string client_kind;
  std::string path;
};

TEST(SdkClientPeer, TalksToOurServerOverEachHttpTransport) {
  const std::vector<HttpCase> cases = {
      {{"sse"}, "sse", "/sse"},
      {{"streamable-http"}, "streamable-http", "/mcp"},
      {{"streamable-http", "--json"}, "streamable-http", "/mcp"},
  };
  for (const HttpCase& c : cases) {
    // The last argument tells the cases apart: the two streamable HTTP runs show as
    // "streamable-http" and "--json".
    SCOPED_TRACE(c.server_args.back());
    ornil::testing::ChildProcess server(MCP_TEST_SERVER, c.server_args);
    // The URL cannot be built before the server has printed its port, so this line is also the
    // sign that it is up.
    const std::string port = server.read_line_within(std::chrono::seconds(30));
    ASSERT_FALSE(port.empty()) << "the server named no port";
    rt::Value seen = run_check({c.client_kind, "http://127.0.0.1:" + port + c.path});
    expect_a_full_conversation(seen);
    if (c.client_kind == "streamable-http") {
      EXPECT_TRUE(seen.at("session").as_bool());
    }
  }
}

}  // namespace
