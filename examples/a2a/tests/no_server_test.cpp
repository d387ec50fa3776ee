// Every client member against a closed port: a send or streaming client says which address had no
// card, sends nothing and exits 1; a register-and-run client answers alone and exits 0.
#include <gmock/gmock.h>

#include "examples/a2a/tests/a2a_examples.hpp"

namespace examples_a2a_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct ClientCase {
  std::string folder;
  std::string program;
  std::string member;
  int status;
  std::string out;                  // standard output, whole
  std::vector<std::string> logged;  // the program's own log lines
  bool no_card_line;                // the one line naming the address
};

const std::string QUERY_LINE = "Processing Query: What is the weather in Jakarta?";
const std::string ALONE = "I can only tell the weather of a city, and no weather service answered.";

TEST(no_server, every_client_member) {
  const std::vector<ClientCase> cases = {
      {"weather_langgraph", "hello_world_a2a_langgraph_client", "plain", 1, "", {QUERY_LINE}, true},
      {"weather_langgraph",
       "hello_world_a2a_langgraph_client_agent",
       "plain",
       0,
       "",
       {QUERY_LINE, "Assistant Agent Response: " + ALONE},
       false},
      {"weather_langgraph",
       "hello_world_a2a_langgraph_client_agent",
       "lm_invoker",
       0,
       ALONE + "\n",
       {},
       false},
      {"weather_langgraph", "hello_world_a2a_langgraph_client_streaming", "plain", 1, "", {QUERY_LINE}, true},
      {"weather_langgraph", "hello_world_a2a_langgraph_client_streaming", "lm_invoker", 1, "", {}, true},
      {"weather_langchain", "hello_world_a2a_langchain_client", "plain", 1, "", {}, true},
      {"weather_langchain", "hello_world_a2a_langchain_client", "lm_invoker", 1, "", {}, true},
      {"weather_langchain", "hello_world_a2a_langchain_client", "agent", 0, ALONE + "\n", {}, false},
      {"weather_langchain", "hello_world_a2a_langchain_client", "streaming", 1, "", {}, true},
      {"langflow",
       "hello_world_a2a_langflow_client",
       "plain",
       1,
       "🔍 Discovering A2A agents...\n💡 Make sure the A2A server is running:\n"
       "   examples/run_offline hello_world_a2a_langflow_server\n",
       {"❌ No agents discovered!"},
       true},
      {"tool_streaming",
       "hello_world_a2a_langgraph_client_streaming_tool_streaming",
       "plain",
       1,
       "🚀 Starting Time & Weather Agent Client Demo\n" + std::string(60, '=') +
           "\n🔍 Discovering available time & weather agents...\n"
           "❌ No time & weather agents found!\n"
           "   Make sure the agent server is running on {url}\n",
       {},
       true},
  };
  for (const ClientCase& client : cases) {
    SCOPED_TRACE(client.program + " " + client.member);
    const std::string url = closed_port_url();
    std::vector<std::string> args{client.member, "--url", url};
    std::unique_ptr<Served> model;  // for a client that builds a model
    if (!offline_args(client.folder, "").empty()) {
      model = model_server(client.folder);
      ASSERT_FALSE(model->url.empty()) << model->err();
      for (std::string& arg : offline_args(client.folder, model->url)) args.push_back(std::move(arg));
    }
    const OfflineRun run = run_direct(program_path(client.folder, client.program), std::move(args),
                                      {{"LANGFLOW_API_KEY", STAND_IN_LANGFLOW_KEY}});
    EXPECT_EQ(run.status, client.status) << run;
    std::string out = client.out;
    if (const std::size_t at = out.find("{url}"); at != std::string::npos) out.replace(at, 5, url);
    EXPECT_EQ(run.out, out) << run;
    // Discovery's own line on the failure, at ERROR, then the program's lines.
    std::vector<std::string> logged = log_messages(run.err);
    ASSERT_FALSE(logged.empty()) << run;
    EXPECT_THAT(logged.front(),
                ::testing::StartsWith("Unexpected error discovering agents from " + url + ": "));
    logged.erase(logged.begin());
    EXPECT_EQ(logged, client.logged) << run;
    if (client.no_card_line) {
      EXPECT_THAT(plain_lines(run.err),
                  ElementsAre(client.program + ": no agent card at " + url + ": is its server running?"))
          << run;
    } else {
      EXPECT_THAT(plain_lines(run.err), IsEmpty()) << run;
    }
  }
}

}  // namespace
}  // namespace examples_a2a_test
