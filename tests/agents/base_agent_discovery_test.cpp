// Discovering remote agents by their cards, against a loopback server with cards good and bad, and
// describing a card to a model.
#include <gtest/gtest.h>

#include <chrono>

#include "ornil_agents/agent.hpp"
#include "ornil_agents/agent/detail/base_agent_logger.hpp"
#include "platform/a2a/client/a2a_client.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/http/server.hpp"
#include "runtime/value/json.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace a2a = ornil::a2a;
namespace logging = ornil::rt::logging;
using ornil::fakes::ServerThread;
using ornil::testing::LogCapture;
using ornil_agents::agent::BaseAgent;
using ornil_agents::schema::A2AClientConfig;
using ornil_agents::schema::HttpxClientOptions;

a2a::AgentCard card_named(std::string name) {
  a2a::AgentCard card;
  card.name = std::move(name);
  card.description = "d";
  card.url = "http://127.0.0.1:1/";
  card.version = "1.0.0";
  return card;
}

// Cards under a path per case: "/<case>/.well-known/agent.json".
class CardServer {
 public:
  explicit CardServer(boost::asio::any_io_executor executor) : http_(std::move(executor)) {
    answer("/good/.well-known/agent.json", 200, card_json("good"));
    answer("/other/.well-known/agent.json", 200, card_json("other"));
    answer("/text/.well-known/agent.json", 200, "not json");
    answer("/half/.well-known/agent.json", 200, R"({"name": "half a card"})");
    answer("/newer/.well-known/agent-card.json", 200, card_json("newer"));
    http_.route("GET", "/moved/.well-known/agent.json",
                [](const rt::HttpServerRequest&) -> rt::Awaitable<rt::HttpResponse> {
                  co_return rt::HttpResponse{302, "", {{"Location", "/good/.well-known/agent.json"}}, ""};
                });
    http_.route("GET", "/slow/.well-known/agent.json",
                [](const rt::HttpServerRequest&) -> rt::Awaitable<rt::HttpResponse> {
                  co_await rt::sleep(5);
                  co_return rt::HttpResponse{200, "", {}, "{}"};
                });
  }
  std::uint16_t start() { return http_.start(); }
  boost::asio::awaitable<void> stop() { return http_.stop(std::chrono::milliseconds(50)); }
  std::string port() const { return std::to_string(http_.port()); }
  std::string base() const { return "http://127.0.0.1:" + port(); }

 private:
  static std::string card_json(std::string name) {
    return rt::dump_json(card_named(std::move(name)).to_value());
  }
  void answer(std::string path, int status, std::string body) {
    http_.route("GET", std::move(path),
                [status, body](const rt::HttpServerRequest&) -> rt::Awaitable<rt::HttpResponse> {
                  co_return rt::HttpResponse{status, "", {{"Content-Type", "application/json"}}, body};
                });
  }
  rt::HttpServer http_;
};

class BaseAgentDiscovery : public ::testing::Test {
 protected:
  A2AClientConfig config(std::vector<std::string> paths) const {
    A2AClientConfig out;
    out.discovery_urls.emplace();
    for (const std::string& path : paths)  // a path is one of the server's; anything else as it is
      out.discovery_urls->push_back(path.starts_with("/") ? server->base() + path : path);
    return out;
  }
  std::vector<std::string> names(const std::vector<a2a::AgentCard>& cards) {
    std::vector<std::string> out;
    for (const auto& card : cards) out.push_back(card.name);
    return out;
  }
  ServerThread<CardServer> server;
  LogCapture logs{ornil_agents::agent::detail::base_agent_logger()};
};

TEST_F(BaseAgentDiscovery, CardsInTheOrderOfTheirAddressesFailuresLoggedAndSkipped) {
  const std::string base = server->base();
  auto cards = BaseAgent::discover_agents(
      config({"/good//", "/missing", "/text", "/half", "not a url", "/newer", "/moved", "/other/"}));
  EXPECT_EQ(names(cards), (std::vector<std::string>{"good", "newer", "good", "other"}));
  const auto errors = logs.messages(logging::ERROR);
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[0].rfind("Unexpected error discovering agents from " + base + "/missing: ", 0), 0u)
      << errors[0];
  EXPECT_NE(errors[0].find("404"), std::string::npos) << errors[0];
  EXPECT_EQ(errors[1].rfind("Error parsing agent card from " + base + "/text/.well-known/agent.json: ", 0),
            0u)
      << errors[1];
  EXPECT_EQ(errors[2].rfind("Error parsing agent card from " + base + "/half/.well-known/agent.json: ", 0),
            0u)
      << errors[2];
  EXPECT_EQ(errors[3].rfind("Unexpected error discovering agents from not a url: ", 0), 0u) << errors[3];
  const auto info = logs.messages(logging::INFO);
  EXPECT_EQ(info.front(), "Successfully discovered agent 'good' at " + base + "/good//");
  EXPECT_EQ(info.back(), "Discovered agents (4 Agents): \n1. good\n2. newer\n3. good\n4. other");
}

// What each address came to, in their order, for a caller that says why an address gave no card;
// logged as discover_agents logs it.
TEST_F(BaseAgentDiscovery, EachAddressesReadGivesItsCardOrWhyNone) {
  const std::string base = server->base();
  const std::vector<a2a::AgentCardRead> reads =
      BaseAgent::read_agent_cards(config({"/missing", "/good", "/text"}));
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].failure, a2a::AgentCardRead::Failure::request);
  EXPECT_EQ(reads[0].status, 404);
  EXPECT_EQ(reads[0].card_url, base + "/missing/.well-known/agent.json");
  ASSERT_TRUE(reads[1].card.has_value());
  EXPECT_EQ(reads[1].card->name, "good");
  EXPECT_EQ(reads[2].failure, a2a::AgentCardRead::Failure::body);
  EXPECT_EQ(reads[2].status, 200);
  EXPECT_EQ(logs.messages(logging::ERROR).size(), 2u);
  EXPECT_EQ(logs.messages(logging::INFO).back(), "Discovered agents (1 Agents): \n1. good");
}

TEST_F(BaseAgentDiscovery, NothingToReadOrNothingFound) {
  for (const std::optional<A2AClientConfig>& nothing :
       {std::optional<A2AClientConfig>(), std::optional(A2AClientConfig{}), std::optional(config({}))}) {
    EXPECT_TRUE(BaseAgent::discover_agents(nothing).empty());
  }
  EXPECT_EQ(logs.messages(), std::vector<std::string>(3, "No discovery URLs configured"));
  logs.handler().clear();
  EXPECT_TRUE(BaseAgent::discover_agents(config({"/missing"})).empty());
  EXPECT_EQ(logs.messages(logging::INFO), std::vector<std::string>{"Discovered agents (0 Agents): \n"});
}

TEST_F(BaseAgentDiscovery, TheHttpOptionsRuleRedirectsAndTimeOuts) {
  A2AClientConfig strict = config({"/slow", "/moved", "/good"});
  // Only /slow (5 s) meets this time-out; the other cards come at once and have ample time.
  strict.httpx_client_options->timeout = 2.0;
  strict.httpx_client_options->follow_redirects = false;
  EXPECT_EQ(names(BaseAgent::discover_agents(strict)), std::vector<std::string>{"good"});
  const auto errors = logs.messages(logging::ERROR);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("timed out"), std::string::npos) << errors[0];
  EXPECT_EQ(errors[1].rfind("Unexpected error discovering agents from " + server->base() + "/moved: ", 0), 0u)
      << errors[1];

  // A setting the HTTP client does not know is refused, naming it.
  A2AClientConfig unknown = config({"/good"});
  unknown.httpx_client_options->extras().set("verify", false);
  try {
    BaseAgent::discover_agents(unknown);
    ADD_FAILURE() << "no TypeError";
  } catch (const rt::TypeError& e) {
    EXPECT_NE(std::string(e.what()).find("verify"), std::string::npos) << e.what();
  }
}

TEST_F(BaseAgentDiscovery, AddressesAreLoggedWithoutTheirUserInfo) {
  const std::string port = server->port();
  auto cards =
      BaseAgent::discover_agents(config({"http://ann:s3cret@127.0.0.1:" + port + "/good",
                                         "http://ann:s3cret@127.0.0.1:" + port + "/missing?key=k3y"}));
  EXPECT_EQ(cards.size(), 1u);
  for (const std::string& line : logs.messages()) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_EQ(line.find("k3y"), std::string::npos) << line;
  }
}

TEST_F(BaseAgentDiscovery, InsideARunningLoopTheCallerWaitsWhileAWorkerReads) {
  auto inside = [&]() -> rt::Awaitable<std::size_t> {
    co_return BaseAgent::discover_agents(config({"/good", "/other"})).size();
  };
  EXPECT_EQ(rt::run(inside()), 2u);
}

TEST(BaseAgentDescription, TheCardAsAModelReadsIt) {
  a2a::AgentCard card = card_named("n");
  card.description = "D";
  a2a::AgentSkill skill;
  skill.name = "N";
  skill.description = "S";
  skill.tags = {"T1", "T2"};
  skill.examples = std::vector<std::string>{"E"};
  a2a::AgentSkill bare;
  bare.name = "B";
  bare.description = "plain";
  bare.examples = std::vector<std::string>{};
  card.skills = {skill, bare};
  EXPECT_EQ(BaseAgent::format_agent_description(card),
            "D\n\nSkills:\n\u2022 N: S (Tags: T1, T2)\n  Examples:\n    - E\n\u2022 B: plain");
  card.description = "";
  EXPECT_EQ(BaseAgent::format_agent_description(card).rfind("\n\nSkills:", 0), 0u);
  card.skills.clear();
  EXPECT_EQ(BaseAgent::format_agent_description(card), "");
  card.description = "only";
  EXPECT_EQ(BaseAgent::format_agent_description(card), "only");
}

}  // namespace
