// A2AConnector against a real agent: a ReAct agent on the scripted model server, published with
// to_a2a on loopback, read through the connector's stream, its fold and its blocking send, with
// the answer streamed token by token and whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ornil_agents/utils/a2a_connector.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/to_thread.hpp"
#include "tests/agents/a2a_connector_responses.hpp"
#include "tests/agents/react_a2a_server.hpp"
#include "tests/support/co_assert.hpp"

namespace {

using namespace executor_test;
using connector_test::collect;
using ornil_agents::utils::A2AConnector;

// The ids of the response's artifacts that bear this name, in order.
std::vector<std::string> artifacts_named(const rt::Map& response, const std::string& name) {
  std::vector<std::string> ids;
  if (const rt::Value* artifacts = response.find("artifacts"); artifacts && artifacts->is_list())
    for (const rt::Value& artifact : artifacts->as_list())
      if (artifact.as_map().get("name") == rt::Value(name))
        ids.push_back(artifact.as_map().get("artifact_id").str());
  return ids;
}

std::string shown(const std::vector<rt::Map>& responses) {
  std::string out;
  for (const rt::Map& response : responses) out += rt::Value(response).repr() + "\n";
  return out;
}

// Runs body with the agent published on a loopback port, inside a loop of this thread's own.
void published(ReactA2AServer& server, std::function<rt::Awaitable<void>(const pa::AgentCard&)> body) {
  rt::run([&]() -> rt::Awaitable<bool> {
    PublishedAgent agent(server.agent);
    co_await body(a2a_test::echo_card(agent.url));
    co_await agent.http.stop(std::chrono::milliseconds(100));
    co_return true;
  }());
}

TEST(A2AConnectorRealAgent, BothFoldsGiveTheWholeAnswerCompletedAndTheToolArtifactOnce) {
  const std::string question = "What is the weather in Paris?";
  for (bool token_streaming : {true, false}) {
    SCOPED_TRACE(token_streaming ? "token streaming" : "whole answer");
    ReactA2AServer server({}, token_streaming);
    published(server, [&](const pa::AgentCard& card) -> rt::Awaitable<void> {
      const std::vector<rt::Map> responses = co_await collect(A2AConnector::astream_to_agent(card, question));
      // The tool's artifact is one artifact, whichever responses show it (a final one shows all).
      std::set<std::string> readings;
      for (const rt::Map& response : responses) {
        EXPECT_EQ(response.get("status"), rt::Value("success")) << shown(responses);
        for (const std::string& id : artifacts_named(response, "reading.txt")) readings.insert(id);
      }
      EXPECT_EQ(readings.size(), 1u) << shown(responses);
      // The answer arrives piece by piece with token streaming, else in one response.
      std::vector<std::string> contents;
      for (const rt::Map& response : responses) contents.push_back(response.get("content").str());
      const std::vector<std::string> pieces = token_streaming
                                                  ? std::vector<std::string>{"Paris ", "is ", "sunny."}
                                                  : std::vector<std::string>{"Paris is sunny."};
      EXPECT_NE(std::search(contents.begin(), contents.end(), pieces.begin(), pieces.end()), contents.end())
          << shown(responses);
      // The last response is the answer's last chunk, the closing status yielding nothing: a
      // streamed answer's is an ordinary artifact's ("working"), a whole answer's completes.
      CO_ASSERT_FALSE(responses.empty());
      EXPECT_EQ(responses.back().get("task_state"), rt::Value(token_streaming ? "working" : "completed"))
          << shown(responses);
      EXPECT_EQ(responses.back().get("final"), rt::Value(true)) << shown(responses);

      const rt::Map folded = co_await A2AConnector::asend_to_agent(card, question);
      // The blocking send from a worker, while this loop serves the agent.
      auto blocking_send = [&card, &question] { return A2AConnector::send_to_agent(card, question); };
      const rt::Map blocked = co_await rt::to_thread(std::move(blocking_send));
      for (const rt::Map& result : {folded, blocked}) {
        EXPECT_EQ(result.get("status"), rt::Value("success")) << rt::Value(result).repr();
        EXPECT_EQ(result.get("task_state"), rt::Value("completed")) << rt::Value(result).repr();
        EXPECT_EQ(result.get("final"), rt::Value(true)) << rt::Value(result).repr();
        EXPECT_EQ(result.get("content"), rt::Value("Paris is sunny.")) << rt::Value(result).repr();
        EXPECT_EQ(artifacts_named(result, "reading.txt").size(), 1u) << rt::Value(result).repr();
      }
    });
  }
}

TEST(A2AConnectorRealAgent, AModelFailureIsTheConnectorsErrorResponse) {
  ReactA2AServer server;
  published(server, [&](const pa::AgentCard& card) -> rt::Awaitable<void> {
    const std::vector<rt::Map> responses =
        co_await collect(A2AConnector::astream_to_agent(card, "this is broken"));
    CO_ASSERT_FALSE(responses.empty());
    EXPECT_EQ(responses.back().get("status"), rt::Value("error")) << shown(responses);
    EXPECT_EQ(responses.back().get("task_state"), rt::Value("failed")) << shown(responses);
    const rt::Map folded = co_await A2AConnector::asend_to_agent(card, "this is broken");
    EXPECT_EQ(folded.get("status"), rt::Value("error")) << rt::Value(folded).repr();
    const std::string content = folded.get("content").str();
    EXPECT_EQ(content.rfind("Remote agent task failed: ", 0), 0u) << content;
    EXPECT_NE(content.find("the model is down"), std::string::npos) << content;
  });
}

}  // namespace
