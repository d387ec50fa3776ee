// A ReAct agent whose tools are the catalogue's GitHub tools, on the scripted model server and the
// connector platform stand-in, both over HTTP on loopback.
#include <string>

#include <gtest/gtest.h>

#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/tools.hpp"
#include "runtime/async/run.hpp"
#include "tests/agents/tools_connector_support.hpp"
#include "tests/fakes/fake_model_server.hpp"

namespace {

using namespace tools_test;
using namespace ornil_agents::agent;
using ornil_agents::tools::TARVO_AUTOMATED_TOOLS;

class ToolsConnectorAgent : public ConnectorFixture {
 protected:
  ToolsConnectorAgent() {
    TARVO_AUTOMATED_TOOLS.reset_for_tests();
    platform->set_modules({"github"});
    platform->add_endpoint(
        "github", {"list_pull_requests", "Lists a repository's pull requests", object_schema("repository")});
    platform->set_rows("github", "list_pull_requests",
                       rt::List{rt::make_map({{"number", 7}, {"title", "Fix paging"}}),
                                rt::make_map({{"number", 8}, {"title", "Add retries"}})},
                       5);
  }
  ~ToolsConnectorAgent() override { TARVO_AUTOMATED_TOOLS.reset_for_tests(); }

  fakes::ServerThread<fakes::FakeModelServer> model;
};

TEST_F(ToolsConnectorAgent, TheModelCallsAGeneratedToolAndReadsItsRows) {
  fakes::ScriptedReply call;
  call.tool_calls = {{"call_1", "list_pull_requests", R"({"repository": "ornil/agents"})"}};
  model->push(call);
  model->push(fakes::ScriptedReply::text("Two pull requests are open."));

  ReactAgentOptions options{.name = "github_agent", .instruction = "Answer with the GitHub tools."};
  options.tools = TARVO_AUTOMATED_TOOLS["github"];
  options.model = "openai-compatible/fake-model@" + model->base_url();
  options.config = rt::Map{{"lm_credentials", "sk-test"}, {"lm_retry_config", rt::Map{{"max_retries", 0}}}};
  auto agent = make_agent<LangGraphReactAgent>(std::move(options));
  rt::Map result = rt::run_blocking(agent->arun("Which pull requests are open?", {}));
  EXPECT_EQ(result.get("output"), rt::Value("Two pull requests are open."));

  // The tool was offered with the platform's schema, and its call reached the platform.
  const auto requests = model->requests();
  ASSERT_EQ(requests.size(), 2u);
  const rt::Value offered = requests[0].body.get("tools").as_list()[0].get("function");
  EXPECT_EQ(offered.get("name"), rt::Value("list_pull_requests"));
  EXPECT_EQ(offered.get("parameters").get("required"), rt::Value::list({"repository"}));
  EXPECT_EQ(paths(), (std::vector<std::string>{"GET /modules", "GET /apps/github/endpoints",
                                               "POST /apps/github/endpoints/list_pull_requests"}));
  EXPECT_EQ(platform->requests()[2].body, rt::make_map({{"repository", "ornil/agents"}}));

  // The next model request carries the rows as the tool's result.
  std::string tool_result;
  for (const rt::Value& message : requests[1].body.get("messages").as_list())
    if (message.get("role") == rt::Value("tool")) tool_result = message.get("content").str();
  EXPECT_NE(tool_result.find("Fix paging"), std::string::npos) << tool_result;
  EXPECT_NE(tool_result.find("Add retries"), std::string::npos) << tool_result;
}

}  // namespace
