// The chat's server tables: the hosted server's from the environment, and what a LangChain agent
// does with its bearer token when the server refuses it or takes it, every log line written at
// DEBUG: the token goes to the server and nowhere else.
#include "examples/feature/mcp_chat/mcp_server_choice.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "examples/feature/mcp_chat/tests/refusing_mcp_server.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/mcp/client/base_mcp_client.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/everything_server.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace mcp_chat = ornil_agents::examples::mcp_chat;
using ornil::testing::ScopedEnv;

// The token has a space at each end and one inside. The expected header shows two spaces after
// "Bearer", one from the scheme and one from the token, so trimming the token anywhere would fail
// here.
TEST(McpChatServers, TheHostedServersTableCarriesTheTokenAsRead) {
  ScopedEnv token("TEST_HF_TOKEN", " hf_a b ");
  {
    // Unset, the variable gives way to the built-in address. The block ends this override before
    // the next one for the same variable begins.
    ScopedEnv url("HF_MCP_URL", std::nullopt);
    // Compared as dumped text, so the order of the keys counts as well as their values.
    EXPECT_EQ(rt::dump_json(rt::Value(mcp_chat::build_mcp_config_from_env())),
              R"({"mcp_server": {"url": "https://huggingface.co/mcp", "transport": "http", )"
              R"("headers": {"Authorization": "Bearer  hf_a b "}}})");
  }
  ScopedEnv url("HF_MCP_URL", "http://127.0.0.1:9/mcp");
  EXPECT_EQ(mcp_chat::build_mcp_config_from_env().at("mcp_server").get("url"),
            rt::Value("http://127.0.0.1:9/mcp"));
}

// The table the options give, as the program builds it after parsing them.
rt::Map table_of(std::vector<std::string> args) {
  // The options write into `servers` during the parse, so the table is asked for only afterwards.
  // An argument list that does not parse throws out of here and fails the calling test.
  CLI::App app;
  mcp_chat::ServerChoice servers;
  servers.add_options(app);
  std::reverse(args.begin(), args.end());  // CLI11 takes them last first
  app.parse(args);
  return servers.server_table();
}

// Builds the agent and registers the table; the tests connect later, through initialize_mcp_tools.
// They only list tools and never run a turn, so nothing need listen at the model's address.
std::shared_ptr<agent::LangChainAgent> chat_agent(const rt::Map& table) {
  agent::ReactAgentOptions options;
  options.name = "interactive_langchain_mcp_example";
  options.instruction = "You are a helpful assistant.";
  options.model = "openai-compatible/fake-model@http://127.0.0.1:9/v1";
  options.config = rt::Map{{"lm_credentials", "sk-test"}};
  auto chat = agent::make_agent<agent::LangChainAgent>(options);
  chat->add_mcp_server(table);
  return chat;
}

// Every text the capture holds: each line as its formatter wrote it, each message and each
// record's error.
std::vector<std::string> logged_texts(ornil::testing::LogCapture& logs) {
  std::vector<std::string> texts = logs.handler().lines();
  for (const auto& record : logs.handler().records()) {
    texts.push_back(record.get_message());
    // An error is held apart from its record's message, so a token quoted only in an exception
    // would be missed without this.
    if (record.exc_info) texts.push_back(rt::error_text(record.exc_info));
  }
  return texts;
}

TEST(McpChatServers, ARefusedTokenReachesNoErrorAndNoLogLine) {
  // Declared first and so destroyed last: the server outlives the agent that talks to it.
  ornil::fakes::ServerThread<mcp_chat_test::RefusingMcpServer> hosted;
  ScopedEnv token("TEST_HF_TOKEN", "hf_s3cret_token");
  ScopedEnv url("HF_MCP_URL", hosted->url());
  auto chat = chat_agent(mcp_chat::build_mcp_config_from_env());
  ornil::testing::LogCapture logs;
  std::string error;
  try {
    rt::run(chat->initialize_mcp_tools());
    // Reached only if connecting succeeds. ADD_FAILURE does not throw, so the checks below still
    // run, on an empty error.
    ADD_FAILURE() << "the server refuses every request";
  } catch (const rt::RuntimeError& e) {
    error = e.message();
  }
  EXPECT_NE(error.find("401"), std::string::npos) << error;
  EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
  // Without a captured record the loop below would pass having checked nothing.
  EXPECT_FALSE(logs.handler().records().empty());
  for (const std::string& text : logged_texts(logs))
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  // The server keeps "" for a request without the header, so a request that left the token out
  // fails here too.
  for (const std::string& sent : hosted->authorizations()) EXPECT_EQ(sent, "Bearer hf_s3cret_token");
  EXPECT_FALSE(hosted->authorizations().empty());
}

// Sent as it stands, the CR LF would end the Authorization header and make the rest, "X-Injected:
// yes", a header of its own.
TEST(McpChatServers, ATokenWithALineBreakNeverLeaves) {
  ornil::fakes::ServerThread<mcp_chat_test::RefusingMcpServer> hosted;
  ScopedEnv token("TEST_HF_TOKEN", "hf_s3cret\r\nX-Injected: yes");
  ScopedEnv url("HF_MCP_URL", hosted->url());
  auto chat = chat_agent(mcp_chat::build_mcp_config_from_env());
  try {
    rt::run(chat->initialize_mcp_tools());
    ADD_FAILURE() << "the token cannot go into a header";
  } catch (const rt::RuntimeError& e) {
    // The error names the header but must not quote its value.
    EXPECT_NE(e.message().find("Invalid HTTP header value for 'Authorization'"), std::string::npos)
        << e.message();
    EXPECT_EQ(e.message().find("s3cret"), std::string::npos) << e.message();
  }
  // Requests without the header are recorded too, so an empty list means that none reached the
  // endpoint, not merely that the token was missing.
  EXPECT_TRUE(hosted->authorizations().empty());
}

// Connects the agent's servers and gives the tools of "mcp_server".
rt::Awaitable<std::vector<ornil::mcp::Tool>> connect_and_list(std::shared_ptr<agent::LangChainAgent> chat) {
  // The agent is taken by value, so the coroutine's frame keeps it alive across each suspension.
  // The client is used between initialize_mcp_tools and cleanup.
  co_await chat->initialize_mcp_tools();
  std::vector<ornil::mcp::Tool> tools = co_await chat->mcp_client->get_raw_mcp_tools(mcp_chat::SERVER_NAME);
  co_await chat->cleanup();
  co_return tools;
}

TEST(McpChatServers, AHeadersValueReachesNoLogLineOfAWorkingSession) {
  ornil::testing::EverythingHttpServer everything("streamableHttp");
  auto chat = chat_agent(
      table_of({everything.base_url() + "/mcp", "--header", "Authorization: Bearer hf_s3cret_token"}));
  ornil::testing::LogCapture logs;
  // A tool list that is not empty proves the session worked, so the log lines searched below cover
  // connecting, listing and cleanup.
  EXPECT_FALSE(rt::run(connect_and_list(chat)).empty());
  EXPECT_FALSE(logs.handler().records().empty());
  for (const std::string& text : logged_texts(logs))
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
}

}  // namespace
