// The Langflow pair through examples/run_offline, on the Langflow stand-in whose flows echo their
// input: the discovered card, the story prompt echoed as the flow's answer, a completion line for
// each final chunk; a failed remote task named in the last line.
#include <gmock/gmock.h>

#include "examples/a2a/tests/a2a_examples.hpp"

namespace examples_a2a_test {
namespace {

TEST(hello_world_a2a_langflow_client, plain) {
  const OfflineRun run = run_pair({"hello_world_a2a_langflow_client"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_THAT(
      run.out,
      ::testing::StartsWith(
          "🔍 Discovering A2A agents...\n"
          "✅ Discovered 1 agent(s):\n"
          "  1. LangflowA2AServer - A Langflow agent that provides AI assistance through A2A protocol\n"
          "\n📡 Streaming Query: Tell me a short story about a robot learning to paint\n"
          "🎯 Response (streaming):\n" +
          std::string(50, '-') + "\n"))
      << run;
  EXPECT_THAT(run.out,
              ::testing::HasSubstr("\nEcho: Tell me a short story about a robot learning to paint\n"));
  // One completion line, for the answer's last chunk: the status that then closes the task yields
  // no chunk of its own.
  EXPECT_THAT(run.out, ::testing::EndsWith("\nEcho: Tell me a short story about a robot learning to paint\n"
                                           "\n\n✅ Stream completed! (2 chunks received)\n"))
      << run;
  EXPECT_THAT(log_messages(run.err), ::testing::IsEmpty()) << run;
}

TEST(hello_world_a2a_langflow_client, a_failed_remote_task_is_its_last_line) {
  // The server's flows are at a closed port: its task fails.
  Served server(program_path("langflow", "hello_world_a2a_langflow_server"),
                {"--host", "127.0.0.1", "--port", "0", "--langflow-url", closed_port_url()},
                {{"LANGFLOW_API_KEY", STAND_IN_LANGFLOW_KEY}});
  ASSERT_FALSE(server.url.empty()) << server.err();
  const OfflineRun run = run_direct(program_path("langflow", "hello_world_a2a_langflow_client"),
                                    {"--url", server.url}, {{"LANGFLOW_API_KEY", STAND_IN_LANGFLOW_KEY}});
  EXPECT_EQ(run.status, 1) << run;
  const std::vector<std::string> lines = plain_lines(run.err);
  ASSERT_FALSE(lines.empty()) << run;
  EXPECT_THAT(lines.back(), ::testing::StartsWith("hello_world_a2a_langflow_client: the exchange failed: "
                                                  "Remote agent task failed: "))
      << run;
}

}  // namespace
}  // namespace examples_a2a_test
