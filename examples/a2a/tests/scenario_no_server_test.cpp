// Every scenario client against a closed port: the one line naming the address, nothing on
// standard output, exit 1.
#include <gmock/gmock.h>

#include "examples/a2a/tests/a2a_examples.hpp"

namespace examples_a2a_test {
namespace {

TEST(no_server, every_client) {
  const std::vector<ClientCase> cases = {
      {"tool_config", "hello_world_a2a_with_metadata_langchain_client", "plain", 1, "", {}, true},
      {"artifacts", "hello_world_a2a_langgraph_artifact_client", "plain", 1, "", {}, true},
      {"artifacts", "hello_world_a2a_langgraph_artifact_client", "streaming", 1, "", {}, true},
      {"tool_output", "hello_world_tool_output_client", "plain", 1, "", {}, true},
      {"memory_coordinator",
       "hello_world_a2a_mem0_coordinator_client",
       "plain",
       1,
       "🔍 Discovering Mem0 Memory-enabled Coordinator Agent...\n"
       "❌ No agents discovered. Make sure the Mem0 coordinator server is running on {url}\n",
       {},
       true},
  };
  for (const ClientCase& client : cases) expect_no_server(client);
}

}  // namespace
}  // namespace examples_a2a_test
