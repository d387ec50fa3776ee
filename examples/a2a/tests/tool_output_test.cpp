// The tool-output storage pair through examples/run_offline, its outputs in memory: the chart tool
// is called with the generator's reference instead of its data, and the chart comes back and is
// saved as a PNG; the server asked for the object store with its configuration incomplete stops
// with one line.
#include <gmock/gmock.h>

#include "examples/a2a/tests/a2a_examples.hpp"

namespace examples_a2a_test {
namespace {

using ::testing::HasSubstr;

TEST(hello_world_tool_output_client, plain) {
  ornil::testing::TempDir cwd;
  const OfflineRun run =
      run_pair({"hello_world_tool_output_client"}, {{"TOOL_OUTPUT_STORAGE_TYPE", std::nullopt}}, cwd.path());
  EXPECT_EQ(run.status, 0) << run;
  expect_chart_run(run, cwd.path());
}

TEST(tool_output, object_store_incomplete) {
  const OfflineRun run = run_direct(program_path("tool_output", "hello_world_tool_output_server"),
                                    {"--host", "127.0.0.1", "--port", "0", "--model-url", closed_port_url()},
                                    {{"TOOL_OUTPUT_STORAGE_TYPE", "object_storage"},
                                     {"OBJECT_STORAGE_URL", "127.0.0.1:9"},
                                     {"OBJECT_STORAGE_USER", "someone"},
                                     {"OBJECT_STORAGE_PASSWORD", "secret-value"},
                                     {"OBJECT_STORAGE_BUCKET", std::nullopt}});
  EXPECT_EQ(run.status, 2) << run;
  EXPECT_THAT(
      plain_lines(run.err),
      ::testing::ElementsAre(
          "hello_world_tool_output_server: MinIO configuration incomplete. Required environment variables: "
          "OBJECT_STORAGE_URL, OBJECT_STORAGE_USER, OBJECT_STORAGE_PASSWORD, OBJECT_STORAGE_BUCKET"))
      << run;
  EXPECT_THAT(log_messages(run.err),
              ::testing::ElementsAre("Starting DataVisualizationAgent on http://127.0.0.1:0"));
  EXPECT_EQ(run.out, "") << "nothing served";
}

}  // namespace
}  // namespace examples_a2a_test
