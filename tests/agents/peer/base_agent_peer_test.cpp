// The base agent against the official A2A JS SDK (tests/peers), on loopback: discovery reads the
// SDK server's card, and the SDK's client talks to an agent published with to_a2a.
#include <gtest/gtest.h>

#include "ornil_agents/agent.hpp"
#include "ornil_agents/agent/executor_mapping.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/to_thread.hpp"
#include "runtime/value/json.hpp"
#include "tests/agents/agent_test_kinds.hpp"
#include "tests/platform_a2a/served_agent.hpp"
#include "tests/support/node_peer.hpp"

namespace {

namespace rt = ornil::rt;
namespace a2a = ornil::a2a;
using namespace ornil_agents::agent;
using agent_test::named;
using ornil::testing::NodePeer;
using ornil_agents::schema::A2AClientConfig;

// Puts the base agent and a Node process on either end of loopback HTTP. In one test discovery
// fetches the card of a server the Node process runs; in the other an agent published in this
// process answers a Node client, whose JSON report is then compared field by field. The class adds
// nothing to ProbeAgent but a type of its own, listed by name in kExecutors, which to_a2a receives
// together with the agent.
class PublishedKind : public agent_test::ProbeAgent {
 public:
  using ProbeAgent::ProbeAgent;
};

// Ignores the agent it is given: the events come from the script, so the expected stream does not
// depend on a model.
std::shared_ptr<a2a::AgentExecutor> make_scripted_executor(std::shared_ptr<BaseAgent>) {
  return std::make_shared<a2a_test::ScriptedAgent>();
}

constexpr std::array<ExecutorEntry, 1> kExecutors = {{{"PublishedKind", &make_scripted_executor}}};

TEST(BaseAgentPeer, DiscoveryReadsTheSdkServersCardAloneAndAmongFailingAddresses) {
  // The server prints a JSON line with its port. Reading that line both waits for startup and
  // tells where to connect.
  NodePeer peer({"tests/peers/a2a_echo_server.mjs"});
  const std::string line = peer.read_line();
  ASSERT_FALSE(line.empty()) << "the SDK server did not start";
  const std::string base =
      "http://127.0.0.1:" + std::to_string(rt::parse_json(line).as_map().at("port").as_int());

  A2AClientConfig alone;
  alone.discovery_urls = std::vector<std::string>{base + "/"};
  std::vector<a2a::AgentCard> cards = BaseAgent::discover_agents(alone);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].name, "js echo");
  EXPECT_EQ(cards[0].skills.at(0).tags, std::vector<std::string>{"test"});

  A2AClientConfig among;
  // The two failing addresses come before the good one, one refusing the connection and one a path
  // without an agent on the live server. Discovery has to pass over both and still return the one
  // card. The base has no trailing slash here, unlike above, and must lead to the same card.
  among.discovery_urls = std::vector<std::string>{"http://127.0.0.1:1", base + "/no/agent/here", base};
  cards = BaseAgent::discover_agents(among);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].name, "js echo");
}

TEST(BaseAgentPeer, TheSdkClientReadsTheCardAndStreamsATaskOfAPublishedAgent) {
  auto agent = std::make_shared<PublishedKind>(named("published"));
  bool extra_card_hit = false;
  rt::Value seen;
  // The coroutine uses the test's locals by reference; that holds because rt::run blocks until it
  // has finished.
  auto serve = [&]() -> rt::Awaitable<bool> {
    auto executor = rt::current_executor();
    rt::HttpServer http(executor);
    // The server starts before the agent's routes are installed because the card has to carry the
    // port. No client runs until after install, so no request can come too early.
    const std::uint16_t port = http.start();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    A2AOptions options;
    // This route claims the path of the agent's own card. The card must win, so the flag has to
    // stay false to the end.
    options.routes.add("GET", std::string(a2a::AGENT_CARD_PATH),
                       [&extra_card_hit](const rt::HttpServerRequest&) -> rt::Awaitable<rt::HttpResponse> {
                         extra_card_hit = true;
                         co_return rt::HttpResponse{200, "", {}, "{}"};
                       });
    detail::to_a2a(*agent, a2a_test::scripted_card(url), options, kExecutors).install(http);
    // The url is captured by value because the closure moves to another thread. Reading the
    // child's output blocks, and on the loop's thread it would stall the very server the child is
    // talking to.
    auto run_sdk_client = [url] {
      NodePeer client({"tests/peers/a2a_client_check.mjs", url});
      return client.read_all();
    };
    std::string output = co_await rt::to_thread(std::move(run_sdk_client));
    seen = rt::parse_json(output.empty() ? "{}" : output);
    co_await http.stop(std::chrono::milliseconds(100));
    co_return true;
  };
  rt::run(serve());
  const rt::Map& out = seen.as_map();
  // Checked before the other keys, so that a failure reported by the client is printed with its
  // whole report.
  ASSERT_FALSE(out.contains("failure")) << rt::dump_json(seen);
  EXPECT_EQ(rt::dump_json(out.at("card")), R"({"name": "scripted", "streaming": true})");
  EXPECT_EQ(rt::dump_json(out.at("stream")),
            R"(["status:submitted", "status:working", "artifact:echo: hello", "status:completed:final"])");
  EXPECT_EQ(rt::dump_json(out.at("cancel")), R"({"state": "canceled"})");
  EXPECT_FALSE(extra_card_hit);
}

}  // namespace
