// The Langflow pair through examples/run_offline, on the Langflow stand-in whose flows echo their
// input: the discovered card, the story prompt echoed as the flow's answer, a completion line for
// each final chunk.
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
  EXPECT_THAT(run.out, ::testing::ContainsRegex("\n\n\n✅ Stream completed! \\([0-9]+ chunks received\\)\n$"));
  EXPECT_THAT(log_messages(run.err), ::testing::IsEmpty()) << run;
}

}  // namespace
}  // namespace examples_a2a_test
