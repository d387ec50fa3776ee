// The A2A tool of a remote agent served by the official A2A JS SDK, discovered by its card.
#include <string>

#include <gtest/gtest.h>

#include "ornil_agents/agent/base_agent.hpp"
#include "ornil_agents/schema/agent.hpp"
#include "ornil_agents/utils/langgraph/tool_managers.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/json.hpp"
#include "tests/support/node_peer.hpp"

namespace {

namespace rt = ornil::rt;
using ornil_agents::utils::langgraph::tool_managers::A2AToolManager;

TEST(A2AToolManagerPeer, TheJsEchoAgentsToolAnswersFromTheLoopAndFromBlockingCode) {
  ornil_agents::utils::LoggerManager manager;
  ornil::testing::NodePeer peer({"tests/peers/a2a_echo_server.mjs"});
  const int64_t port = rt::parse_json(peer.read_line()).get("port").as_int();
  ornil_agents::schema::A2AClientConfig config;
  config.discovery_urls = std::vector<std::string>{"http://127.0.0.1:" + std::to_string(port)};
  auto cards = ornil_agents::agent::BaseAgent::discover_agents(config);
  ASSERT_EQ(cards.size(), 1u);

  A2AToolManager tools;
  auto tool = tools.register_resources(cards).at(0);
  EXPECT_EQ(tool->name, "js echo");  // the card's name, unchanged
  EXPECT_EQ(tool->description,
            "Communicate with external agent 'js echo'. Use this when you need to: echoes");

  // A task (an artifact, then a completed status with its own message: the last content wins), then
  // a message without a task.
  EXPECT_EQ(tool->invoke(rt::Value::map({{"query", "hello"}})), rt::Value("done"));
  rt::Value message = rt::run(tool->ainvoke(rt::Value::map({{"query", "message hi"}})));
  EXPECT_EQ(message, rt::Value("reply to message hi"));
}

}  // namespace
