// The reference pair through examples/run_offline: the card's three lines, the banner, then every
// update whole between separators; the coordinator delegates to GoogleSerperAgent and calls
// mock_retrieval, whose references travel back in the updates' metadata.
#include <gmock/gmock.h>

#include "examples/a2a/tests/a2a_examples.hpp"

namespace examples_a2a_test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(hello_world_a2a_langchain_reference_client_streaming, plain) {
  const OfflineRun run = run_pair({"hello_world_a2a_langchain_reference_client_streaming"});
  EXPECT_EQ(run.status, 0) << run;
  const std::string rule(60, '='), separator(50, '-');
  EXPECT_THAT(run.out,
              StartsWith("Discovered agent: Mock Retrieval Tool and Google Search Tool Server\n"
                         "Description: A server that provides mock retrieval data and mock google search "
                         "information\n"
                         "Skills: ['Mock Data Retrieval', 'Mock Google Search']\n"
                         "\n" +
                         rule +
                         "\nQuery: Search for information about NeoAI and retrieve some mock data about "
                         "artificial intelligence\n" +
                         rule + "\n" + separator + "\n{\n"))
      << run;
  EXPECT_THAT(run.out, EndsWith("}\n" + separator + "\n"));
  // The delegation, the sub-agent's own steps, and the references in the metadata.
  EXPECT_THAT(run.out, HasSubstr("\"name\": \"delegate_to_GoogleSerperAgent\""));
  EXPECT_THAT(run.out, HasSubstr("\"agent_name\": \"GoogleSerperAgent\""));
  EXPECT_THAT(run.out, HasSubstr("\"references\": ["));
  EXPECT_THAT(run.out, HasSubstr("\"content\": \"Mock reference 1 for query: artificial intelligence\""));
  EXPECT_THAT(run.out, HasSubstr("\"content\": \"Mock reference 2 for query: artificial intelligence\""));
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("TimeLookupAgent\","))) << "never delegated to";
}

}  // namespace
}  // namespace examples_a2a_test
