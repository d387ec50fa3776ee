/*
 * Checks how a graph agent turns the tools it is given into the list bound to its model: what is
 * kept, configured, renamed and ordered, and when the graph is built anew. The tests make an agent
 * named "toolkit" through the fixture, change its tools by register or update calls, and compare
 * the resolved list, the tool objects and the exact log lines. Tools are shared between test and
 * agent, so a rename or a default set by the agent shows on the test's own pointers. The capture
 * also holds lines from building the agent, so it is cleared before a whole list of lines is
 * compared.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ornil_agents/tools/tool_config_injector.hpp"
#include "ornil_agents/utils/langgraph/tool_managers/a2a_tool_manager.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/a2a/types/agent_card.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/record.hpp"
#include "tests/agents/graph_agent_support.hpp"
#include "tests/support/log_capture.hpp"

namespace {

using namespace graph_agent_test;
namespace logging = ornil::rt::logging;
namespace tools = ornil_agents::tools;

// The one field is required, so a default has to be a mapping that names units; bare text such as
// "metric" is refused.
struct UnitsConfig : rt::Record<UnitsConfig> {
  std::string units;
  static void describe(rt::FieldTable& f) { f.field("units", &UnitsConfig::units).required(); }
};

// Declares a configuration schema, which is what makes the agent attach configuration to it. Its
// run ignores arguments and configuration alike, since the tests look only at what is attached.
class ConfiguredTool : public lc::BaseTool {
 public:
  explicit ConfiguredTool(std::string name) : BaseTool(std::move(name), "needs units") {}
  std::string type_name() const override { return "ConfiguredTool"; }

 protected:
  lc::ToolConfigSchemaPtr class_tool_config_schema() const override {
    // Built on the first call and then shared by all instances of the class.
    static const lc::ToolConfigSchemaPtr schema = lc::make_tool_config_schema<UnitsConfig>();
    return schema;
  }
  rt::Awaitable<rt::Value> arun(rt::Map, lc::RunnableConfig) override { co_return rt::Value("ok"); }
};

// Registering needs a card, not a reachable agent: no test here calls the tool made from it, and
// only the name shows in the results.
ornil::a2a::AgentCard card(std::string name) {
  ornil::a2a::AgentCard c;
  c.name = std::move(name);
  c.url = "http://127.0.0.1:1/";
  c.version = "1";
  return c;
}

// Keeps order and repeats, so comparing the result checks both.
std::vector<std::string> names(const Tools& tools) {
  std::vector<std::string> out;
  for (const auto& tool : tools) out.push_back(tool->name);
  return out;
}

class GraphAgentTools : public ::testing::Test {
 protected:
  // Tools are resolved and configured and the graph is built before this returns, so the log lines
  // of that work can be checked at once.
  std::shared_ptr<TestGraphAgent> agent(rt::Value tools, rt::Value tool_configs = {}) {
    ReactAgentOptions options = named("toolkit");
    options.tools = std::move(tools);
    options.tool_configs = std::move(tool_configs);
    return make_agent<TestGraphAgent>(std::move(options));
  }
  std::vector<std::string> lines(int level) { return capture.messages(level); }
  // Looks for the whole line, word for word, at any level.
  bool logged(const std::string& line) {
    auto all = capture.messages();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

  // Members are built in the order declared and destroyed in reverse, so the manager is there
  // before the capture starts and until after it ends.
  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
};

TEST_F(GraphAgentTools, OnlyToolsAreKeptAndTheDeclaredOnesConfigured) {
  auto plain = echo_tool("plain");
  auto valid = std::make_shared<ConfiguredTool>("weather tool");
  auto invalid = std::make_shared<ConfiguredTool>("bad");
  auto bare = std::make_shared<ConfiguredTool>("bare");
  // Six entries go in: five tool pointers, one of them a repeat, and a text. Only the text is
  // dropped, which leaves 5.
  auto a = agent(rt::Value::list({plain, "not a tool", valid, invalid, bare, valid}),
                 rt::Value::map({{"weather tool", rt::Value::map({{"units", "metric"}})},
                                 {"bad", "metric"},
                                 {"plain", rt::Value::map({{"units", "x"}})}}));
  EXPECT_EQ(a->regular_tools.size(), 5u);  // the text is left out, the repeated tool kept twice
  EXPECT_TRUE(logged("Agent 'toolkit': Tool not a tool is not a LangChain BaseTool, skipping"));
  EXPECT_TRUE(logged("Agent 'toolkit': Resolved 5 regular tools for LangGraph"));

  // This tool declares no schema, so its entry in tool_configs has no effect and nothing is
  // attached.
  EXPECT_FALSE(plain->config_attachment.has_value());
  EXPECT_EQ(tools::get_default_config(*valid).object_as<UnitsConfig>()->units, "metric");
  EXPECT_TRUE(logged("Agent 'toolkit': Auto-injected config capabilities into tool 'weather tool'"));
  EXPECT_TRUE(logged("Agent 'toolkit': Configured tool 'weather tool' with agent defaults: units"));
  EXPECT_TRUE(logged("Agent 'toolkit': Failed to configure tool 'bad': Config must be an instance of UnitsConfig or "
                     "dict, got str"));
  // A refused default is logged and the build goes on: the tool still counts among the five, just
  // without a configuration.
  EXPECT_FALSE(tools::has_tool_config(*invalid));
  // The schema alone brings the attachment; a default comes only from an entry in tool_configs,
  // and this tool has none.
  EXPECT_TRUE(bare->config_attachment.has_value());
  EXPECT_FALSE(tools::has_tool_config(*bare));

  // The build renamed the application's own objects; a tool prepared once keeps its default.
  EXPECT_EQ(valid->name, "weather_tool");
  // The key matches the tool's present name, so a failed lookup can't be the reason that "metric"
  // stays.
  auto again = agent(rt::Value::list({valid}), rt::Value::map({{"weather_tool", rt::Value::map({{"units", "imperial"}})}}));
  EXPECT_EQ(tools::get_default_config(*valid).object_as<UnitsConfig>()->units, "metric");

  // The default is looked up by the name the tool came with, never the renamed one.
  auto spaced = std::make_shared<ConfiguredTool>("unit tool");
  // The agent is dropped at once; it is made only for what its construction does to the tool.
  agent(rt::Value::list({spaced}), rt::Value::map({{"unit_tool", rt::Value::map({{"units", "x"}})}}));
  EXPECT_FALSE(tools::has_tool_config(*spaced));
}

TEST_F(GraphAgentTools, TheBoundListIsRegularA2ADelegationMcpInThatOrder) {
  auto helper = make_agent<TestGraphAgent>(named("helper"));
  auto a = agent(rt::Value::list({echo_tool("one"), echo_tool("two")}));
  capture.handler().clear();
  // Delegation is registered before A2A, yet its tool ends up last: the place in the list follows
  // from the kind of tool, not from the order of the calls.
  a->register_delegation_agents({helper});
  a->register_a2a_agents({card("remote x"), card("y")});
  a->register_a2a_agents({card("z")});  // replaces the earlier cards
  EXPECT_EQ(names(a->resolved_tools), (std::vector<std::string>{"one", "two", "z", "delegate_to_helper"}));

  capture.handler().clear();
  // An empty registration is not a way to clear: it logs one line, triggers no rebuild and leaves
  // the earlier tools in place, here two regular, one A2A and one delegation, 4 in all.
  a->register_a2a_agents({});
  a->register_delegation_agents({});
  EXPECT_EQ(lines(logging::INFO), (std::vector<std::string>{"Agent 'toolkit': No A2A agents to register",
                                                            "Agent 'toolkit': No delegation agents to register"}));
  EXPECT_EQ(a->resolved_tools.size(), 4u);

  auto fresh = agent(rt::Value::list({echo_tool("one"), echo_tool("two")}));
  capture.handler().clear();
  fresh->_rebuild_graph();
  // The full sequence is compared, so an added, missing or reordered INFO line fails the test. The
  // total of 2 is the two regular tools plus 0 and 0.
  EXPECT_EQ(lines(logging::INFO),
            (std::vector<std::string>{"Agent 'toolkit': Added 0 A2A tools", "Agent 'toolkit': Added 0 delegation tools",
                                      "Agent 'toolkit': Rebuilt resolved tools: 2 total tools",
                                      "Agent 'toolkit': Successfully compiled LangGraph with 2 total tools",
                                      "Agent 'toolkit': Successfully rebuilt graph"}));
}

TEST_F(GraphAgentTools, RegisteredToolsAreRenamedForTheProvider) {
  auto a = agent(rt::make_list());
  a->register_a2a_agents({card("remote agent!")});
  // The space becomes an underscore, while the closing mark leaves no trace at the end of the
  // name.
  EXPECT_EQ(a->a2a_tool_manager->created_tools[0]->name, "remote_agent");  // the manager's object, in place

  // Names that meet after renaming are both kept, with a warning naming both tools.
  capture.handler().clear();
  // Replacing the regular tools keeps the A2A tool. That one was renamed in an earlier build, so
  // the warning shows it as 'remote_agent' but the new tool under the name it came with.
  a->update_regular_tools(rt::Value::list({echo_tool("remote agent"), echo_tool("other")}));
  EXPECT_EQ(names(a->resolved_tools), (std::vector<std::string>{"remote_agent", "other", "remote_agent"}));
  EXPECT_EQ(lines(logging::WARNING),
            std::vector<std::string>{
                "Agent 'toolkit': Tools 'remote agent' and 'remote_agent' are both named 'remote_agent'"});
}

TEST_F(GraphAgentTools, UpdatingTheRegularTools) {
  auto a = agent(rt::Value::list({echo_tool("one"), echo_tool("two")}));
  // Kept so that a later comparison tells whether the graph was replaced.
  const auto graph = a->_compiled_graph;
  capture.handler().clear();
  // With false the lists change but the compiled graph stays. The first log line counts the
  // entries given, 3 with "junk"; the second counts the tools kept, 2.
  a->update_regular_tools(rt::Value::list({echo_tool("three"), "junk", echo_tool("four")}), false);
  EXPECT_TRUE(logged("Agent 'toolkit': Updating regular tools from 2 to 3"));
  EXPECT_TRUE(logged("Agent 'toolkit': Regular tools changed from 2 to 2"));
  EXPECT_FALSE(logged("Agent 'toolkit': Rebuilding graph with updated tools"));
  EXPECT_EQ(a->tools->size(), 3u);
  EXPECT_EQ(names(a->resolved_tools), (std::vector<std::string>{"three", "four"}));
  EXPECT_EQ(a->_compiled_graph, graph);

  a->update_regular_tools(rt::Value::list({echo_tool("five")}));
  EXPECT_NE(a->_compiled_graph, graph);

  // A failing build: the update raises the build's own error, a registration wraps it once more.
  a->fail_define_graph = true;
  try {
    a->update_regular_tools(rt::Value::list({echo_tool("six")}));
    FAIL();
  } catch (const rt::RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to build LangGraph for agent 'toolkit': no graph today");
  }
  EXPECT_TRUE(logged("Agent 'toolkit': Failed to rebuild graph after tool update: Failed to build LangGraph for agent "
                     "'toolkit': no graph today"));
  try {
    // The helper is an agent of its own with its flag unset, so it builds normally and the error
    // can only come from the agent it is registered with.
    a->register_delegation_agents({make_agent<TestGraphAgent>(named("helper"))});
    FAIL();
  } catch (const rt::RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Failed to rebuild graph for agent 'toolkit': Failed to build LangGraph for agent 'toolkit': no graph today");
  }
  // A failed build does not roll the tools back: both changes made while it was failing are still
  // in the list.
  EXPECT_EQ(names(a->resolved_tools), (std::vector<std::string>{"six", "delegate_to_helper"}));
}

}  // namespace
