#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/utils/langgraph/tool_managers/a2a_tool_manager.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/value/errors.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace a2a = ornil::a2a;
namespace logging = ornil::rt::logging;
using namespace ornil_agents::utils::langgraph::tool_managers;

a2a::AgentCard card(std::string name, std::string description = "") {
  a2a::AgentCard c;
  c.name = std::move(name);
  c.description = std::move(description);
  c.url = "http://127.0.0.1:1/";
  c.version = "1.0.0";
  return c;
}

class ToolManagers : public ::testing::Test {
 protected:
  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
};

TEST_F(ToolManagers, A2ARegistrationReplacesTheLastOne) {
  A2AToolManager tools;
  EXPECT_TRUE(tools.get_tools().empty());

  const Tools& first = tools.register_resources({card("weather", "Forecasts"), card("weather")});
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(&first, &tools.created_tools);  // the manager's own list
  EXPECT_EQ(first[0]->name, "weather");
  EXPECT_EQ(first[1]->name, "weather");  // duplicates kept
  EXPECT_EQ(first[0]->description,
            "Communicate with external agent 'weather'. Use this when you need to: Forecasts");
  EXPECT_EQ(first[1]->description,
            "Communicate with external agent 'weather'. Use this when you need to: collaborate with this agent");
  EXPECT_EQ(rt::Value(first[0]->args_schema.json_schema()).get("required"), rt::Value::list({"query"}));
  EXPECT_EQ(capture.messages(logging::INFO),
            std::vector<std::string>{"A2AToolManager: Created 2 A2A communication tools"});

  Tools copy = tools.get_tools();
  copy.clear();
  EXPECT_EQ(tools.created_tools.size(), 2u);  // changes to a copy stay out

  Tools before = tools.get_tools();
  tools.register_resources({card("maps")});
  EXPECT_EQ(tools.get_resource_names(), std::vector<std::string>{"maps"});
  EXPECT_EQ(before.size(), 2u);

  capture.handler().clear();
  const Tools& own = tools.created_tools;
  tools.clear_tools();
  EXPECT_TRUE(own.empty());
  EXPECT_TRUE(tools.get_tools().empty());
  EXPECT_EQ(tools.get_resource_names(), std::vector<std::string>{"maps"});
  EXPECT_EQ(capture.messages(logging::DEBUG), std::vector<std::string>{"A2AToolManager: Cleared all tools"});
}

TEST_F(ToolManagers, AnA2AFailureReachesTheModelAsText) {
  A2AToolManager tools;
  auto tool = tools.register_resources({card("offline")}).at(0);
  rt::Value answer = tool->invoke(rt::Value::map({{"query", "hello"}}));
  ASSERT_TRUE(answer.is_text());
  EXPECT_EQ(answer.as_text().rfind("A2A communication with 'offline' failed: ", 0), 0u) << answer.as_text();
  ASSERT_EQ(capture.messages(logging::ERROR).size(), 1u);
  EXPECT_EQ(capture.messages(logging::ERROR)[0], "A2AToolManager: " + answer.as_text());
}

}  // namespace
