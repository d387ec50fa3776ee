// The three-level hierarchy pair through examples/run_offline: the banner, the coordinator found
// with its three skills, and four tasks whose replies bring the table from DataAnalysisWorker (its
// type and first rows shown) and the picture from FormattingWorker up two delegations, the picture
// saved; the server logs its three levels bottom-up, then its hierarchy line.
#include <gmock/gmock.h>

#include "examples/a2a/tests/a2a_examples.hpp"
#include "examples/a2a/tests/hostile_server.hpp"
#include "ornil_agents/utils/a2a_connector.hpp"
#include "platform/a2a/client/a2a_client.hpp"
#include "runtime/async/run.hpp"
#include "runtime/text/base64.hpp"

namespace examples_a2a_test {
namespace {

using ::testing::HasSubstr;

TEST(hello_world_a2a_three_level_agent_hierarchy_client, plain) {
  ornil::testing::TempDir logs;
  ornil::testing::TempDir cwd;
  const OfflineRun run = run_pair({"hello_world_a2a_three_level_agent_hierarchy_client"},
                                  {{"ORNIL_FAKES_LOG_DIR", logs.path().string()}}, cwd.path());
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_THAT(run.out,
              ::testing::StartsWith("=== Agent Hierarchy Structure ===\nLevel 1: HierarchicalCoordinator\n"
                                    "├── Level 2: ResearchSpecialist\n│   ├── Level 3: WebSearchWorker\n"))
      << run;
  EXPECT_THAT(run.out,
              HasSubstr("Client → Coordinator → Specialist → Worker → Results\n" + std::string(50, '=') +
                        "\n\n=== Three-Level Agent Hierarchy Client ===\n\n"
                        "Discovering hierarchical coordinator...\n"
                        "Found coordinator: HierarchicalCoordinator\n"
                        "Description: A hierarchical coordinator managing 3 levels of specialized agents "
                        "for complex research and content tasks.\n"
                        "Skills: 3 available\n\n--- Test 1: "));
  // Test 1 goes down to DataAnalysisWorker, whose table comes back up.
  const std::size_t test2 = run.out.find("--- Test 2: ");
  ASSERT_NE(test2, std::string::npos) << run;
  const std::string test1 = run.out.substr(0, test2);
  EXPECT_THAT(test1, HasSubstr("Response: "));
  EXPECT_THAT(test1, HasSubstr("  Name: analysis_table.csv\n  Type: text/csv\n"
                               "  Description: Generated table with 5 rows and 3 columns\n"
                               "  CSV Content (7 lines):\n    Name,Score,City\r\n    "))
      << "the table, as a file with its type and rows: " << run;
  EXPECT_THAT(test1, HasSubstr("\r\n    ... and 4 more lines\n")) << run;
  // Test 2 goes down to FormattingWorker, whose picture comes back up and is saved.
  const std::string test2_out = run.out.substr(test2, run.out.find("--- Test 3: ") - test2);
  EXPECT_THAT(test2_out, HasSubstr("  Name: header_image.png\n  Type: image/png\n"));
  EXPECT_THAT(test2_out, HasSubstr("  Image format: image/png\nSaved: ./header_image.png\n")) << run;
  std::ifstream png(cwd.path() / "header_image.png", std::ios::binary);
  std::string signature(8, '\0');
  png.read(signature.data(), 8);
  EXPECT_EQ(signature, std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_THAT(run.out, HasSubstr("--- Test 4: Multi-Artifact Generation (Testing All Workers) ---"));
  EXPECT_THAT(run.out, ::testing::EndsWith("\n" + std::string(80, '=') + "\n\n"));

  std::ifstream server_log(logs.path() / "hello_world_a2a_three_level_agent_hierarchy_server.log");
  std::ostringstream server_err;
  server_err << server_log.rdbuf();
  std::vector<std::string> logged = log_messages(server_err.str());
  logged.resize(std::min<std::size_t>(logged.size(), 6));  // then the tools' own lines
  EXPECT_THAT(logged, ::testing::ElementsAre("Starting HierarchicalCoordinator on http://127.0.0.1:0",
                                             "Creating Level 3 worker agents...",
                                             "Creating Level 2 specialist agents...",
                                             "Creating Level 1 coordinator agent...",
                                             "A2A application configured. Starting Uvicorn server...",
                                             "Hierarchy: 1 Coordinator → 2 Specialists → 4 Workers"));
}

// A hostile coordinator's card name and artifact names each stay on the line of their label: a
// line break in one would print a line of the server's choosing below it.
TEST(hello_world_a2a_three_level_agent_hierarchy_client, a_hostile_servers_names_stay_on_their_lines) {
  ornil::testing::TempDir out;
  const HostileServer server({SentArtifact::picture("chart.png\r\n  Type: text/forged", "PNG")});
  const OfflineRun run =
      run_direct(program_path("hierarchy", "hello_world_a2a_three_level_agent_hierarchy_client"),
                 {"--url", server.url, "--out-dir", out.path().string(), "--model-url", closed_port_url()});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_THAT(run.out, HasSubstr("Found coordinator: Hostile\\x1b]0;owned\\x07\\nSkills: 99 available\n"
                                 "Description: names its files as it likes\nSkills: 1 available\n"))
      << run;
  EXPECT_THAT(run.out, HasSubstr("  Name: chart.png\\r\\n  Type: text/forged\n  Type: image/png\n")) << run;
  EXPECT_EQ(run.out.find("\nSkills: 99"), std::string::npos) << run;
  EXPECT_EQ(run.out.find("\n  Type: text/forged"), std::string::npos) << run;
}

// Every artifact record a stream of one task brings.
ornil::rt::Awaitable<std::vector<ornil::rt::Map>> streamed_artifacts(std::string url, std::string query) {
  ornil::a2a::AgentCard card = co_await ornil::a2a::fetch_agent_card(url);
  auto chunks = ornil_agents::utils::A2AConnector::astream_to_agent(card, ornil::rt::Value(query), {});
  std::vector<ornil::rt::Map> artifacts;
  while (std::optional<ornil::rt::Map> chunk = co_await chunks.next()) {
    // Named: get gives a value, and a chunk without artifacts gives the one list that holds none.
    const ornil::rt::Value brought = chunk->get("artifacts", ornil::rt::make_list());
    for (const ornil::rt::Value& artifact : brought.as_list()) artifacts.push_back(artifact.as_map());
  }
  co_return artifacts;
}

// The table's CSV comes two delegations up from DataAnalysisWorker as the file it is: the client's
// record keeps its MIME type and its bytes.
TEST(hierarchy, the_tables_csv_arrives_as_a_file) {
  auto model = model_server("hierarchy");
  ASSERT_FALSE(model->url.empty()) << model->err();
  Served server(program_path("hierarchy", "hello_world_a2a_three_level_agent_hierarchy_server"),
                {"--host", "127.0.0.1", "--port", "0", "--model-url", model->url});
  ASSERT_FALSE(server.url.empty()) << server.err();
  const std::vector<ornil::rt::Map> artifacts =
      ornil::rt::run(streamed_artifacts(server.url, "Research the current trends in renewable energy"));
  ASSERT_FALSE(artifacts.empty()) << server.err();
  for (const ornil::rt::Map& artifact : artifacts) {
    EXPECT_EQ(artifact.get("name"), ornil::rt::Value("analysis_table.csv"));
    EXPECT_EQ(artifact.get("content_type"), ornil::rt::Value("file"));
    EXPECT_EQ(artifact.get("mime_type"), ornil::rt::Value("text/csv"));
    const std::string csv = ornil::rt::base64::decode(artifact.get("file_data").str()).data();
    EXPECT_THAT(csv, ::testing::StartsWith("Name,Score,City\r\n")) << csv;
  }
}

}  // namespace
}  // namespace examples_a2a_test
