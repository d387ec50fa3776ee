// Remote A2A agents registered as tools of the agent-kit agent: names, descriptions, the log
// message, the tool list kept whole when the kit refuses, and a call that cannot reach its agent.
#include <gtest/gtest.h>

#include "ornil_agents/agent/google_adk_remote_agents.hpp"
#include "tests/agents/google_adk_support.hpp"

namespace {

using namespace google_adk_test;
namespace agent = ornil_agents::agent;

// The default address is port 1 on loopback, where no agent is expected to listen. Registration
// works without an answer from it, and the unreachable-agent test relies on the connection
// failing.
ornil::a2a::AgentCard card(std::string name, std::string description = "",
                           std::string url = "http://127.0.0.1:1/") {
  ornil::a2a::AgentCard c;
  c.name = std::move(name);
  c.description = std::move(description);
  c.url = std::move(url);
  return c;
}

// Unwraps the kit's adapter first, then the A2A tool inside it. The result is null when the inner
// tool is of another type, so check it before reading its fields.
std::shared_ptr<agent::A2ATool> wrapped(const rt::Value& tool) {
  return std::dynamic_pointer_cast<agent::A2ATool>(tool.object_as<adk::LangchainTool>()->tool());
}

TEST_F(GoogleADKTest, RegisteredCardsBecomeNamedToolsOfARebuiltKitAgent) {
  auto built = make_agent(rt::Value::list({rt::Value(weather_function())}));
  // Kept to compare by identity: an empty registration must return without building a new kit
  // agent.
  const auto first_kit_agent = built->adk_native_agent;
  built->register_a2a_agents({});
  EXPECT_TRUE(has_line(logs.messages(rt::logging::INFO), "No A2A agents to register"));
  EXPECT_EQ(built->adk_native_agent, first_kit_agent);

  ornil::a2a::AgentCard weather = card("Weather Agent", "Knows the weather.");
  ornil::a2a::AgentSkill skill;
  skill.name = "forecast";
  skill.description = "Forecasts";
  skill.tags = {"weather", "rain"};
  skill.examples = std::vector<std::string>{"Rain tomorrow?"};
  weather.skills.push_back(skill);
  built->register_a2a_agents({weather});
  ASSERT_EQ(built->tools->size(), 2u);
  // The kit's name has the space turned into an underscore, while the wrapped A2A tool below keeps
  // the card's own name.
  EXPECT_EQ((*built->tools)[1].object_as<adk::BaseTool>()->name, "Weather_Agent");
  auto tool = wrapped((*built->tools)[1]);
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->name, "Weather Agent");
  EXPECT_EQ(tool->description, GoogleADKAgent::format_agent_description(weather));
  EXPECT_EQ(tool->description,
            "Knows the weather.\n\nSkills:\n\u2022 forecast: Forecasts (Tags: weather, rain)\n  Examples:\n  "
            "  - Rain tomorrow?");
  EXPECT_EQ(built->adk_native_agent->tools().size(), 2u);
  EXPECT_NE(built->adk_native_agent->find_tool("Weather_Agent"), nullptr);
  EXPECT_TRUE(has_line(logs.messages(rt::logging::INFO), "Registered 1 A2A Agents: \n1. Weather_Agent"));

  // A second call appends: one function, one earlier card and two new ones make four. The log
  // numbers only the cards of this call, so it starts again at 1.
  built->register_a2a_agents({card("Stocks"), card("News Desk")});
  EXPECT_EQ(built->tools->size(), 4u);
  EXPECT_TRUE(
      has_line(logs.messages(rt::logging::INFO), "Registered 2 A2A Agents: \n1. Stocks\n2. News_Desk"));
  EXPECT_EQ(wrapped((*built->tools)[2])->description, "");
}

TEST_F(GoogleADKTest, ARegistrationTheKitRefusesLeavesToolsAndKitAgentAsTheyWere) {
  auto built = make_agent();
  built->register_a2a_agents({card("Stocks")});
  const rt::ListPtr tools_before = built->tools;
  const auto kit_agent_before = built->adk_native_agent;
  // The first registration logged its own Registered line; left in place, it would fail the last
  // loop.
  logs.handler().clear();
  try {
    // Two cards of one name give two tools of one name, which the kit rejects when the agent is
    // rebuilt.
    built->register_a2a_agents({card("Twin"), card("Twin")});
    ADD_FAILURE();
  } catch (const rt::ValueError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to initialize ADK agent: ", 0), 0u) << e.what();
  }
  EXPECT_EQ(built->tools, tools_before);
  EXPECT_EQ(built->tools->size(), 1u);
  EXPECT_EQ(built->adk_native_agent, kit_agent_before);
  for (const std::string& line : logs.messages()) EXPECT_EQ(line.find("Registered"), std::string::npos);
}

TEST_F(GoogleADKTest, ARemoteAgentThatCannotBeReachedAnswersWithTheConnectorsErrorMap) {
  auto tool = agent::create_a2a_tool(card("Nobody"));
  const rt::Value reply = rt::run(tool->run_async(rt::Map{{"query", "hello?"}}, nullptr));
  ASSERT_TRUE(reply.is_map());
  EXPECT_EQ(reply.get("status"), rt::Value("error"));
  EXPECT_EQ(reply.get("task_state"), rt::Value("failed"));
  EXPECT_FALSE(reply.get("content").str().empty());
  // A missing query takes the other route: argument validation throws instead of answering with an
  // error map.
  EXPECT_THROW(rt::run(tool->run_async(rt::Map{}, nullptr)), rt::ValidationError);
}

}  // namespace
