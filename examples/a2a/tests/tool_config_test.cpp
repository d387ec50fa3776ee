// The per-request tool configuration pair: the client's first request converts at the server's
// default tenant, its second at the tenant its metadata names, and neither key shows in what the
// client prints or the server logs; a request's configuration that lacks the key, or is kept under
// another tool's name, gets what the tool's rules give it.
#include <gmock/gmock.h>

#include "examples/a2a/tests/a2a_examples.hpp"
#include "ornil_agents/utils/a2a_connector.hpp"
#include "platform/a2a/client/a2a_client.hpp"
#include "runtime/async/run.hpp"

namespace examples_a2a_test {
namespace {

namespace rt = ornil::rt;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Each answer carries both an amount and a tenant name, so a match shows which configuration the
// tool ran with: 100 USD gives 85.00 at 0.85 and 150.00 at 1.5.
const std::string PREMIUM_ANSWER = "100 USD is 85.00 EUR at the premium_corp rate.";
const std::string STANDARD_ANSWER = "100 USD is 150.00 EUR at the standard_business rate.";

// Runs the pair once with the logs sent to a temporary directory, then cuts the client's output at
// the second heading so that each answer is checked against its own request.
TEST(hello_world_a2a_with_metadata_langchain_client, plain) {
  ornil::testing::TempDir logs;
  const OfflineRun run = run_pair({"hello_world_a2a_with_metadata_langchain_client"},
                                  {{"ORNIL_FAKES_LOG_DIR", logs.path().string()}});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_THAT(run.out, StartsWith("🚀 RunnableConfig Demo: Agent Defaults vs Runtime Overrides\n" +
                                  std::string(60, '=') +
                                  "\n📊 Test 1: Agent Defaults\nQuery: Convert 100 USD to EUR\n"))
      << run;
  // Both answers stand in one output, so a search of the whole would not tell which request got
  // which. The assertion has to stop the test when the heading is missing, since substr(npos)
  // throws.
  const std::size_t test2 = run.out.find(
      "\n\n📊 Test 2: Runtime Override\nQuery: Convert 100 USD to EUR\n"
      "Metadata: Overriding to standard_business tenant\n");
  ASSERT_NE(test2, std::string::npos) << run;
  const std::string first = run.out.substr(0, test2);
  const std::string second = run.out.substr(test2);
  EXPECT_THAT(first, HasSubstr(PREMIUM_ANSWER + "\n"));
  EXPECT_THAT(first, Not(HasSubstr("standard_business")));
  EXPECT_THAT(second, HasSubstr(STANDARD_ANSWER + "\n"));
  // The word "rate" matters: the closing line of the demo names premium_corp too, and that line
  // falls in this half.
  EXPECT_THAT(second, Not(HasSubstr("premium_corp rate")));
  EXPECT_THAT(run.out, HasSubstr("Metadata: {'"));
  EXPECT_THAT(run.out,
              ::testing::EndsWith("\n\n✅ Demo completed! Notice different rates between premium_corp "
                                  "and standard_business.\n"));
  const std::string server_log =
      read_file(logs.path() / "hello_world_a2a_with_metadata_langchain_server_lm_invoker.log");
  // Finding the start line also shows that the log was really read; an empty log would pass the
  // key checks below.
  EXPECT_THAT(log_messages(server_log),
              ::testing::Contains("Starting Weather Agent LangChain on http://127.0.0.1:0"));
  for (const std::string key : {"vintage_key_908", "baseline_key_807"}) {
    EXPECT_THAT(run.out + run.err, Not(HasSubstr(key)));
    EXPECT_THAT(server_log, Not(HasSubstr(key)));
  }
}

// Takes its arguments by value so that they live in the coroutine's frame across suspensions. Each
// chunk's content gets a newline after it, so an expected answer matches only if it arrives whole
// within one chunk.
rt::Awaitable<std::string> streamed_text(std::string url, rt::Map kwargs) {
  ornil::a2a::AgentCard card = co_await ornil::a2a::fetch_agent_card(url);
  auto chunks = ornil_agents::utils::A2AConnector::astream_to_agent(card, rt::Value("Convert 100 USD to EUR"),
                                                                    std::move(kwargs));
  std::string text;
  while (std::optional<rt::Map> chunk = co_await chunks.next()) text += chunk->get("content").str() + "\n";
  co_return text;
}

// Nests the fields under the tool's name: for "currency_exchange" the result is {"metadata":
// {"tool_configs": {"currency_exchange": fields}}}.
rt::Map tool_configs(const std::string& tool, rt::Value fields) {
  return rt::Map{
      {"metadata", rt::Value::map({{"tool_configs", rt::Value::map({{tool, std::move(fields)}})}})}};
}

TEST(tool_config, request_configurations) {
  auto model = model_server("tool_config");
  ASSERT_FALSE(model->url.empty()) << model->err();
  Served server(program_path("tool_config", "hello_world_a2a_with_metadata_langchain_server_lm_invoker"),
                {"--host", "127.0.0.1", "--port", "0", "--model-url", model->url});
  ASSERT_FALSE(server.url.empty()) << server.err();

  const ornil::a2a::AgentCard card = rt::run(ornil::a2a::fetch_agent_card(server.url));
  EXPECT_EQ(card.name, "Weather Agent LangChain");
  ASSERT_EQ(card.skills.size(), 1U);
  EXPECT_EQ(card.skills[0].id, "currency_exchange");

  struct Case {
    std::string what;
    rt::Map kwargs;
    std::string answer;
  };
  // The cases run in this order against one server. The second carries the same complete pair as
  // the third, so it would give the 150.00 answer if the tool's name were ignored. The last must
  // follow the third to show that an override does not outlive its request.
  const std::vector<Case> cases = {
      {"only the tenant: the default's key stays, which is not standard_business's",
       tool_configs("currency_exchange", rt::Value::map({{"tenant_id", "standard_business"}})),
       "❌ Invalid tenant: standard_business"},
      {"another tool's entry: the default tenant",
       tool_configs("weather_tool",
                    rt::Value::map({{"tenant_id", "standard_business"}, {"auth_key", "baseline_key_807"}})),
       PREMIUM_ANSWER},
      {"the whole entry",
       tool_configs("currency_exchange",
                    rt::Value::map({{"tenant_id", "standard_business"}, {"auth_key", "baseline_key_807"}})),
       STANDARD_ANSWER},
      {"the next request without one: the default again", {}, PREMIUM_ANSWER},
  };
  // The substring match leaves room for other chunks in the stream, and a failed expectation still
  // lets the later cases run.
  for (const Case& c : cases)
    EXPECT_THAT(rt::run(streamed_text(server.url, c.kwargs)), HasSubstr(c.answer)) << c.what << "\n"
                                                                                   << server.err();
}

}  // namespace
}  // namespace examples_a2a_test
