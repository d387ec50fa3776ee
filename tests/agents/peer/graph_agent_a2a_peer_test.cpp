// A remote agent of the official A2A JS SDK, discovered by its card, as a tool the model calls.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ornil_agents/schema/agent.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/value/json.hpp"
#include "tests/agents/graph_agent_support.hpp"
#include "tests/fakes/fake_model_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/node_peer.hpp"

namespace {

using namespace graph_agent_test;
using ornil::fakes::FakeModelServer;
using ornil::fakes::ScriptedReply;
using ornil::fakes::ServerThread;

TEST(GraphAgentA2aPeer, ADiscoveredCardBecomesAToolThatAnswers) {
  ornil::testing::NodePeer peer({"tests/peers/a2a_echo_server.mjs"});
  const int64_t port = rt::parse_json(peer.read_line()).get("port").as_int();
  ServerThread<FakeModelServer> fake;

  ornil_agents::schema::A2AClientConfig config;
  config.discovery_urls = std::vector<std::string>{"http://127.0.0.1:" + std::to_string(port)};
  auto cards = BaseAgent::discover_agents(config);
  ASSERT_EQ(cards.size(), 1u);

  ReactAgentOptions options = graph_agent_test::named("coordinator");
  options.model = "openai-compatible/fake-model@" + fake->base_url();
  options.config = rt::Map{{"lm_credentials", "sk-test"}};
  auto agent = make_agent<TestGraphAgent>(options);
  agent->register_a2a_agents(cards);
  ASSERT_EQ(agent->resolved_tools.size(), 1u);
  EXPECT_EQ(agent->resolved_tools[0]->name, "js_echo");  // the card's name in the provider's rules

  rt::Value answer = agent->resolved_tools[0]->invoke(rt::Value::map({{"query", "hello"}}));
  EXPECT_EQ(answer, rt::Value("done"));  // the completed status's message, the reply's last content
  rt::Value message = agent->resolved_tools[0]->invoke(rt::Value::map({{"query", "message hi"}}));
  EXPECT_EQ(message, rt::Value("reply to message hi"));

  // The model is offered the remote agent as a tool.
  fake->push(ScriptedReply::text("done"));
  agent->run("ask the echo agent");
  rt::Value tools = fake->requests().back().body.get("tools");
  ASSERT_TRUE(tools.is_list());
  EXPECT_EQ(tools.as_list().at(0).get("function").get("name"), rt::Value("js_echo"));
}

}  // namespace
