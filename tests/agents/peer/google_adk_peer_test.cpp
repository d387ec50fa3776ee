// A remote agent of the official A2A JS SDK as a tool of the agent-kit agent: the model (the
// Google format fake) calls it and reads the remote agent's whole reply map.
#include <gtest/gtest.h>

#include "ornil_agents/schema/agent.hpp"
#include "tests/agents/google_adk_support.hpp"
#include "tests/support/node_peer.hpp"

namespace {

using namespace google_adk_test;

// Lets a scripted model call a remote agent through the agent-kit agent and follows the reply back
// to the model. The card found by discovery is registered as a tool, the first model request must
// declare that tool, and the second must carry the remote agent's reply as a function response.
// The fixture adds nothing to GoogleADKTest but a suite name.
class GoogleADKPeer : public GoogleADKTest {};

TEST_F(GoogleADKPeer, ARemoteAgentCalledByTheModelAnswersWithItsWholeReply) {
  ornil::testing::NodePeer peer({"tests/peers/a2a_echo_server.mjs"});
  const int64_t port = rt::parse_json(peer.read_line()).get("port").as_int();
  ornil_agents::schema::A2AClientConfig config;
  config.discovery_urls = std::vector<std::string>{"http://127.0.0.1:" + std::to_string(port)};
  auto cards = ornil_agents::agent::BaseAgent::discover_agents(config);
  ASSERT_EQ(cards.size(), 1u);

  auto coordinator = make_agent({}, "coordinator");
  coordinator->register_a2a_agents(cards);
  // The card's name goes through the agent's own preprocessor, so the scripted call names the tool
  // as the agent declares it.
  const std::string tool_name = coordinator->name_preprocessor.sanitize_tool_name(cards[0].name);
  // The first rule answers the user's prompt, which contains "ask", with a tool call; the second
  // answers once a tool result is there. That makes two model requests, as counted below.
  const std::string rules = R"({"rules": [
    {"contains": "ask", "reply": {"tool_calls": [{"id": "x", "name": ")" +
                            tool_name + R"(", "arguments": {"query": "hello"}}]}},
    {"after_tool": true, "reply": {"content": "The echo agent answered."}}]})";
  script(rules.c_str());
  rt::Map record = rt::run(coordinator->arun("ask the echo agent", {}));
  EXPECT_EQ(record.get("output"), rt::Value("The echo agent answered.")) << rt::Value(record).repr();

  const auto requests = fake->requests();
  ASSERT_EQ(requests.size(), 2u);
  const rt::Value declarations = requests[0].body.get("tools").as_list().at(0).get("functionDeclarations");
  EXPECT_EQ(declarations.as_list().at(0).get("name"), rt::Value(tool_name));
  // The tool result is the newest entry of the conversation, so it is read from the last content's
  // first part.
  const rt::Value response =
      requests[1].body.get("contents").as_list().back().get("parts").as_list().at(0).get("functionResponse");
  EXPECT_EQ(response.get("name"), rt::Value(tool_name));
  const rt::Value reply = response.get("response");
  EXPECT_EQ(reply.get("status"), rt::Value("success")) << reply.repr();
  EXPECT_EQ(reply.get("task_state"), rt::Value("completed")) << reply.repr();
  EXPECT_EQ(reply.get("final"), rt::Value(true));
  EXPECT_FALSE(reply.get("task_id").str().empty());
  // The remote agent's artifacts come with the reply, whole.
  ASSERT_TRUE(reply.get("artifacts").is_list()) << reply.repr();
  EXPECT_EQ(reply.get("artifacts").as_list().at(0).get("name"), rt::Value("echo"));
}

}  // namespace
