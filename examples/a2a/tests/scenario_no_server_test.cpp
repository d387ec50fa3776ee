// Every scenario client against a closed port: the one line naming the address, nothing on
// standard output, exit 1.
#include <gmock/gmock.h>

#include "examples/a2a/tests/a2a_examples.hpp"

namespace examples_a2a_test {
namespace {

// Scenario clients are run through expect_no_server from one table, in which the rows all expect
// exit status 1 and end in true. Four of them expect empty output; the memory coordinator and
// hierarchy clients print their discovery text first. The hierarchy client's text opens with this
// banner, which is compared exactly, down to the blank line after the 50 equals signs.
const std::string HIERARCHY_BANNER =
    "=== Agent Hierarchy Structure ===\nLevel 1: HierarchicalCoordinator\n├── Level 2: ResearchSpecialist\n"
    "│   ├── Level 3: WebSearchWorker\n│   └── Level 3: DataAnalysisWorker (with table_generator)\n"
    "└── Level 2: ContentSpecialist\n    ├── Level 3: WritingWorker\n"
    "    └── Level 3: FormattingWorker (with image_generator)\n\nTask Flow:\n"
    "Client → Coordinator → Specialist → Worker → Results\n" +
    std::string(50, '=') + "\n\n";

// The suite name no_server is shared with the every_client_member test, so the two test names have
// to stay different if both are linked into one program. The {url} in two of the rows is plain
// text at this point; the table does not fill it in.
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
      {"hierarchy",
       "hello_world_a2a_three_level_agent_hierarchy_client",
       "plain",
       1,
       HIERARCHY_BANNER +
           "=== Three-Level Agent Hierarchy Client ===\n\nDiscovering hierarchical coordinator...\n"
           "No agents found. Make sure the server is running on {url}\n"
           "Start server with: examples/run_offline hello_world_a2a_three_level_agent_hierarchy_server\n",
       {},
       true},
  };
  // The rows run one after another in table order, and a failed row does not keep the later ones
  // from running.
  for (const ClientCase& client : cases) expect_no_server(client);
}

}  // namespace
}  // namespace examples_a2a_test
