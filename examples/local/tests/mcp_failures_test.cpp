// The MCP examples when a server is not there: the first run fails with the agent's "MCP tool
// initialization failed" error, what was printed before stays, and the program exits 1 (the agent
// kit reports it in its answer, which the program prints before it fails); an address for a server
// the member's table lacks is refused before anything runs. A failure shows as the program's one
// line; the library's lines come with --verbose. And multi_server connects to each
// server once for its three questions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "examples/local/tests/offline_run.hpp"
#include "tests/fakes/fake_google_server.hpp"
#include "tests/fakes/fake_model_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/listening_server.hpp"

namespace examples_local_test {
namespace {

using ornil::fakes::FakeGoogleServer;
using ornil::fakes::FakeModelServer;
using ornil::fakes::Script;
using ornil::fakes::ServerThread;

// Nothing listens on port 1 of the loopback.
constexpr const char* DOWN = "http://127.0.0.1:1";

std::string script_of(const std::string& folder) {
  return std::string(ORNIL_SOURCE_DIR) + "/examples/local/" + folder + "/model_script.json";
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class ExamplesLocalMcp : public ::testing::Test {
 protected:
  ExamplesLocalMcp() {
    chat->set_script(Script::from_file(script_of("langchain_mcp")));
    langgraph_chat->set_script(Script::from_file(script_of("langgraph_mcp")));
    kit->set_script(Script::from_file(script_of("google_adk_mcp")));
  }

  ServerThread<FakeModelServer> chat;
  ServerThread<FakeModelServer> langgraph_chat;
  ServerThread<FakeGoogleServer> kit;
};

TEST_F(ExamplesLocalMcp, AServerThatIsNotThereFailsTheFirstRunAfterWhatWasPrinted) {
  ornil::testing::ListeningServer names(std::string(ORNIL_BUILD_DIR) + "/examples/mcp_servers/mcp_name",
                                        {"--port", "0"});
  struct Case {
    std::string program;
    std::string member;
    std::string model_url;
    std::vector<std::string> urls;  // --mcp-url values
    std::string out;                // standard output, whole; or, with `out_starts`, how it starts
    bool out_starts;
    std::string error;  // how the last line of standard error starts
  };
  const std::string langgraph_failure =
      "hello_world_langgraph_mcp: Agent 'langgraph_mcp_example': MCP tool initialization failed: ";
  for (const Case& c : std::vector<Case>{
           {"langgraph_mcp/hello_world_langgraph_mcp",
            "sse",
            langgraph_chat->base_url(),
            {std::string("playwright_tools=") + DOWN + "/sse"},
            "\nQuery: What's the weather forecast for monday?\n",
            false,
            langgraph_failure},
           {"langgraph_mcp/hello_world_langgraph_mcp",
            "http",
            langgraph_chat->base_url(),
            {std::string("playwright_tools=") + DOWN + "/mcp"},
            "",
            false,
            langgraph_failure},
           {"langchain_mcp/hello_world_langchain_mcp",
            "http_stream",
            chat->base_url(),
            {std::string("playwright_tools=") + DOWN + "/mcp"},
            "",
            false,
            "hello_world_langchain_mcp: Agent 'langchain_mcp_stream_example': MCP tool initialization "
            "failed: "},
           // One server of three down: nothing is asked.
           {"langchain_mcp/hello_world_langchain_mcp",
            "multi_server",
            chat->base_url(),
            {"sse_secretmsg=" + names.url(), std::string("http_playwright_tools=") + DOWN + "/mcp"},
            "",
            false,
            "hello_world_langchain_mcp: Agent 'langchain_mcp_example': MCP tool initialization failed: "},
           {"google_adk_mcp/hello_world_google_adk_mcp",
            "sse",
            kit->base_url(),
            {std::string("playwright_tools=") + DOWN + "/sse"},
            "--- Agent: GoogleADKMCPSSE ---\n"
            "Query: How many trophies did FC Barcelona win in 2024/2025 season?\n"
            "\n"
            "Running arun with MCP SSE tools...\n"
            "[arun] Final Response: Error in agent execution: Agent 'GoogleADKMCPSSE': MCP tool "
            "initialization failed: ",
            true,
            "hello_world_google_adk_mcp: "},
           {"google_adk_mcp/hello_world_google_adk_mcp",
            "http_stream",
            kit->base_url(),
            {std::string("playwright_tools=") + DOWN + "/mcp"},
            "Unexpected error in arun_stream setup: Agent 'GoogleADKMCPHTTPStream': MCP tool initialization "
            "failed: ",
            true,
            "hello_world_google_adk_mcp: "},
       }) {
    SCOPED_TRACE(c.program + " " + c.member);
    std::vector<std::string> args{c.member, "--model-url", c.model_url};
    for (const std::string& url : c.urls) args.insert(args.end(), {"--mcp-url", url});
    const std::size_t slash = c.program.find('/');
    const OfflineRun run =
        run_program(program_path(c.program.substr(0, slash), c.program.substr(slash + 1)), args);
    EXPECT_EQ(run.status, 1) << run;
    if (c.out_starts) {
      EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run;
    } else {
      EXPECT_EQ(run.out, c.out) << run;
    }
    EXPECT_EQ(last_line(run.err).rfind(c.error, 0), 0u) << run;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "the program's one line, nothing more: " << run;
  }
}

// The library logs the failure once for each layer it passed (the session, the pool, the client,
// the agent): those lines, and every INFO line, come with --verbose.
TEST_F(ExamplesLocalMcp, TheLibrarysLinesOnAFailureComeWithVerbose) {
  const OfflineRun run = run_program(program_path("langgraph_mcp", "hello_world_langgraph_mcp"),
                                     {"http", "--verbose", "--model-url", langgraph_chat->base_url(),
                                      "--mcp-url", std::string("playwright_tools=") + DOWN + "/mcp"});
  EXPECT_EQ(run.status, 1) << run;
  EXPECT_GE(count_of(run.err, "\"level\": \"ERROR\""), 2u) << run;
  EXPECT_EQ(last_line(run.err).rfind("hello_world_langgraph_mcp: Agent 'langgraph_mcp_example': ", 0), 0u) << run;
}

TEST_F(ExamplesLocalMcp, AnAddressForAServerTheTableLacksIsRefusedBeforeAnythingRuns) {
  const OfflineRun run = run_program(program_path("langgraph_mcp", "hello_world_langgraph_mcp"),
                                     {"stdio", "--model-url", langgraph_chat->base_url(), "--mcp-url",
                                      "playwright_tools=http://127.0.0.1:9/mcp"});
  EXPECT_EQ(run.status, 2) << run;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("hello_world_langgraph_mcp: ", 0), 0u) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
  EXPECT_TRUE(langgraph_chat->requests().empty());
}

// The time server is spawned once for the three questions, the other two connected once: the
// tools registered by the first run serve the later ones.
TEST_F(ExamplesLocalMcp, MultiServerConnectsToEachServerOnceForItsThreeQuestions) {
  const OfflineRun run = run_offline({"hello_world_langchain_mcp", "multi_server", "--verbose"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(count_of(run.out, std::string(50, '-') + "\n"), 3u) << run;
  for (const char* server : {"sse_secretmsg", "stdio_time", "http_playwright_tools"})
    EXPECT_EQ(count_of(run.err, std::string("Establishing connection to ") + server + " "), 1u)
        << server << "\n"
        << run.err;
}

}  // namespace
}  // namespace examples_local_test
