// hello_world_langgraph_tarvo when the connector platform is not there as it should be: settings
// missing, the platform down or refusing the key; and the repository the query names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "examples/local/tests/offline_run.hpp"
#include "tests/fakes/fake_connector_platform.hpp"
#include "tests/fakes/fake_model_server.hpp"
#include "tests/fakes/server_thread.hpp"

namespace examples_local_test {
namespace {

using ornil::fakes::FakeConnectorPlatform;
using ornil::fakes::FakeModelServer;
using ornil::fakes::Script;
using ornil::fakes::ServerThread;

const std::string TARVO = program_path("langgraph_tarvo", "hello_world_langgraph_tarvo");

// GoogleTest builds a new fixture for each test, so every test has its own model server and
// model->requests() holds only what that test's runs sent.
class ExamplesLocalConnector : public ::testing::Test {
 protected:
  // The script is in place before a test body starts a program, so a run's first model request
  // already finds its reply.
  ExamplesLocalConnector() { model->set_script(Script::from_file(TARVO_MODEL_SCRIPT)); }

  // The member comes first and the extra options last: tarvo("plain", env, {"--repository",
  // "octo-org/widgets"}) runs "plain --model-url URL --repository octo-org/widgets".
  OfflineRun tarvo(const std::string& member, Env env, std::vector<std::string> more = {}) {
    std::vector<std::string> args{member, "--model-url", model->base_url()};
    args.insert(args.end(), more.begin(), more.end());
    return run_program(TARVO, args, std::move(env));
  }

  ServerThread<FakeModelServer> model;
};

TEST_F(ExamplesLocalConnector,
       WithoutThePlatformSettingsPlainStopsBeforeAnyLineAndTwitterAnswersWithoutTools) {
  // Status 1, not the 2 of a bad command line: the model checks pass, and the member itself then
  // fails while building its tool, ahead of its first output.
  const OfflineRun plain = tarvo("plain", {});
  EXPECT_EQ(plain.status, 1) << plain;
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(plain.err,
            "hello_world_langgraph_tarvo: TARVO_API_BASE_URL and TARVO_API_KEY must be provided\n");

  // One of the two settings is not enough: with the key but no base URL the agent still gets no
  // tools.
  const OfflineRun twitter = tarvo("twitter", {{"TARVO_API_KEY", "a-key"}});
  EXPECT_EQ(twitter.status, 0) << twitter;
  EXPECT_EQ(twitter.out,
            "--- Agent: TARVOConnectorTwitterAgent ---\n"
            "Query: Get 3 tweets about the latest Air India Incident\n"
            "\n"
            "Running arun...\n"
            "[arun] Final Response: I have no tool to read tweets with.\n"
            "--- End of LangGraph Example ---\n")
      << twitter;
  // The plain run stopped before asking the model, so the last request belongs to the twitter run.
  EXPECT_TRUE(model->requests().back().body.get("tools").is_null()) << "no tools offered";
}

// The pull-request tool tells the model the platform is unavailable; the run completes, and the key
// the platform refused (and echoed) shows nowhere.
TEST_F(ExamplesLocalConnector, APlatformDownOrRefusingTheKeyIsUnavailableToTheModel) {
  ServerThread<FakeConnectorPlatform> platform;
  platform->require_api_key("the-right-key");
  // Port 1 stands for a platform that is down, as no server is expected there; the second URL
  // reaches a running platform that wants another key.
  for (const std::string& base_url : {std::string("http://127.0.0.1:1"), platform->base_url()}) {
    const OfflineRun run =
        tarvo("plain", {{"TARVO_API_BASE_URL", base_url}, {"TARVO_API_KEY", "a-wrong-key"}});
    EXPECT_EQ(run.status, 0) << run;
    EXPECT_NE(run.out.find(
                  "\n[arun] Final Response: The connector platform is unavailable, so I could not fetch the "
                  "pull requests.\n--- End of LangGraph TARVO Example ---\n"),
              std::string::npos)
        << run;
    EXPECT_EQ(run.out.find("a-wrong-key"), std::string::npos);
    EXPECT_EQ(run.err.find("a-wrong-key"), std::string::npos) << run.err;
  }
  // Both URLs lead to the same answer, so only this shows that the second run really reached the
  // platform and was refused.
  EXPECT_FALSE(platform->requests().empty()) << "the platform was asked";
}

// The platform can be down here, since the query goes to the model before any tool is called.
TEST_F(ExamplesLocalConnector, TheQueryLineAndTheQuerySentNameTheSameRepository) {
  const OfflineRun run =
      tarvo("plain", {{"TARVO_API_BASE_URL", "http://127.0.0.1:1"}, {"TARVO_API_KEY", "a-key"}},
            {"--repository", "octo-org/widgets"});
  const std::string query = "Get me PR data for PR numbers 1000 and 1500 in the repository octo-org/widgets";
  EXPECT_NE(run.out.find("\nQuery: " + query + "\n"), std::string::npos) << run;
  const auto requests = model->requests();
  ASSERT_FALSE(requests.empty());
  // In the first request no tool call or result follows the query yet, so the query is the last
  // message.
  const ornil::rt::List& messages = requests.front().body.get("messages").as_list();
  EXPECT_EQ(messages.back().get("content"), ornil::rt::Value(query));
}

}  // namespace
}  // namespace examples_local_test
