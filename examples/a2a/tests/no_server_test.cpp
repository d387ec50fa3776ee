// Every client member against a closed port: a send or streaming client says which address had no
// card, sends nothing and exits 1; a register-and-run client answers alone and exits 0.
#include <gmock/gmock.h>

#include "examples/a2a/tests/a2a_examples.hpp"

namespace examples_a2a_test {
namespace {

// One hand-written table of client runs is passed row by row to expect_no_server, so the test
// itself states only what differs between members. The values of a row pair up: rows with exit
// status 1 end in true, while rows with status 0 end in false and carry the fallback sentence
// below. That sentence is the whole output of the lm_invoker and agent members that exit 0, but
// follows the prefix "Assistant Agent Response: " for the plain one, so it is kept in one place.
const std::string ALONE = "I can only tell the weather of a city, and no weather service answered.";

// A program has one row per member tried, as the langchain client has four. Nothing derives the
// rows from the programs, so a new member stays untested until it is added here.
TEST(no_server, every_client_member) {
  const std::vector<ClientCase> cases = {
      {"weather_langgraph", "hello_world_a2a_langgraph_client", "plain", 1, "", {JAKARTA_QUERY_LINE}, true},
      {"weather_langgraph",
       "hello_world_a2a_langgraph_client_agent",
       "plain",
       0,
       "",
       {JAKARTA_QUERY_LINE, "Assistant Agent Response: " + ALONE},
       false},
      {"weather_langgraph",
       "hello_world_a2a_langgraph_client_agent",
       "lm_invoker",
       0,
       ALONE + "\n",
       {},
       false},
      {"weather_langgraph",
       "hello_world_a2a_langgraph_client_streaming",
       "plain",
       1,
       "",
       {JAKARTA_QUERY_LINE},
       true},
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
  // A fatal assertion inside the helper would return from the helper alone, so the rows after a
  // failing one still run.
  for (const ClientCase& client : cases) expect_no_server(client);
}

}  // namespace
}  // namespace examples_a2a_test
