// The tool-output storage pair with its outputs in s3rver: the generator's data set is the object
// "test_prefix/<task id>:<call id>" in the bucket, as the minio JS client lists it; the runner's
// own store serves a run not given one; a secret the store refuses stops the server with one line.
#include <gmock/gmock.h>

#include "examples/a2a/tests/a2a_examples.hpp"
#include "tests/agents/s3_peer.hpp"

namespace examples_a2a_test {
namespace {

const char* const BUCKET = "scenario-outputs";

Env store_env(const s3_test::S3Peer& peer, const std::string& secret = "S3RVER") {
  return {{"TOOL_OUTPUT_STORAGE_TYPE", "object_storage"},
          {"OBJECT_STORAGE_URL", peer.endpoint()},
          {"OBJECT_STORAGE_USER", "S3RVER"},
          {"OBJECT_STORAGE_PASSWORD", secret},
          {"OBJECT_STORAGE_BUCKET", BUCKET},
          {"OBJECT_STORAGE_SECURE", "false"}};
}

TEST(hello_world_tool_output_client, object_store) {
  s3_test::S3Peer peer;
  ornil::testing::TempDir cwd;
  const OfflineRun run = run_pair({"hello_world_tool_output_client"}, store_env(peer), cwd.path());
  EXPECT_EQ(run.status, 0) << run;
  expect_chart_run(run, cwd.path());
  EXPECT_THAT(peer.minio_list(BUCKET, "test_prefix/"),
              ::testing::ElementsAre(::testing::MatchesRegex("test_prefix/[0-9a-f-]{36}:call_generate")));
}

TEST(tool_output, runner_store) {
  ornil::testing::TempDir cwd;
  const OfflineRun run = run_pair(
      {"hello_world_tool_output_client"},
      {{"TOOL_OUTPUT_STORAGE_TYPE", "object_storage"}, {"OBJECT_STORAGE_URL", std::nullopt}}, cwd.path());
  EXPECT_EQ(run.status, 0) << run;
  expect_chart_run(run, cwd.path());
}

TEST(tool_output, bucket_refused) {
  s3_test::S3Peer peer;
  const OfflineRun run = run_direct(program_path("tool_output", "hello_world_tool_output_server"),
                                    {"--host", "127.0.0.1", "--port", "0", "--model-url", closed_port_url()},
                                    store_env(peer, "not-the-secret"));
  EXPECT_EQ(run.status, 2) << run;
  const std::vector<std::string> lines = plain_lines(run.err);
  ASSERT_EQ(lines.size(), 1U) << run;
  EXPECT_THAT(lines[0], ::testing::StartsWith("hello_world_tool_output_server: Access denied: Insufficient "
                                              "permissions to create bucket 'scenario-outputs'."))
      << run;
  EXPECT_THAT(run.err, ::testing::Not(::testing::HasSubstr("not-the-secret")));
}

}  // namespace
}  // namespace examples_a2a_test
