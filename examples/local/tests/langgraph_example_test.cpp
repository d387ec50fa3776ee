// langgraph_example as the telemetry demo calls it: on a loop the caller runs, writing to the
// stream it is given, a fresh agent on every call.
#include "examples/local/langgraph/langgraph_example.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "platform/inference/chat_openai.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "tests/fakes/fake_model_server.hpp"
#include "tests/fakes/server_thread.hpp"

namespace {

namespace rt = ornil::rt;
using ornil::fakes::FakeModelServer;
using ornil::fakes::Script;
using ornil::fakes::ScriptedReply;
using ornil::fakes::ServerThread;
using ornil_agents::examples::hello_world_langgraph::langgraph_example;

// What the example prints before its run starts: four lines, counting the blank one. A finished
// call adds the response and end lines, while a failed call leaves the stream holding exactly this
// text.
const std::string HEADER =
    "--- Agent: LangGraphArithmeticAgent ---\n"
    "Query: What is the sum of 23 and 47? And then add 10 to that, then add 5 more.\n"
    "\n"
    "Running arun...\n";

class LanggraphExample : public ::testing::Test {
 protected:
  // Each call builds a separate model object pointed at the fake server, so two runs in one test
  // share only the server and its recorded requests.
  std::shared_ptr<ornil::lc::BaseChatModel> model() {
    return std::make_shared<ornil_inference::ChatOpenAI>(
        ornil_inference::ChatOpenAISettings{.model = "gpt-4.1",
                                            .base_url = fake->base_url(),
                                            .api_key = "stand-in",
                                            .hyperparameters = {{"temperature", 0}}});
  }
  // googletest builds a new fixture for each test, so scripts and recorded requests never carry
  // over, and request counts and indexes can be exact.
  ServerThread<FakeModelServer> fake;
};

TEST_F(LanggraphExample, EachCallBuildsAFreshAgentAndWritesItsSixLinesToTheGivenStream) {
  fake->set_script(Script::from_file(LANGGRAPH_MODEL_SCRIPT));
  std::ostringstream first, second;
  // The coroutine reaches its captures through the lambda object, so the lambda is held in a named
  // variable that outlives rt::run. A temporary destroyed earlier would leave them dangling.
  auto twice = [&]() -> rt::Awaitable<void> {
    auto one = model();
    co_await langgraph_example(std::move(one), first);
    auto other = model();
    co_await langgraph_example(std::move(other), second);
  };
  testing::internal::CaptureStdout();
  rt::run(twice());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing goes to standard output";

  const std::string expected =
      HEADER +
      "[arun] Final Response: 23 + 47 = 70, 70 + 10 = 80, and 80 + 5 = 85: the answer is 85.\n"
      "--- End of LangGraph Example ---\n";
  EXPECT_EQ(first.str(), expected);
  EXPECT_EQ(second.str(), expected);
  // Four model turns a call; the second call's first turn starts a conversation of its own.
  const auto requests = fake->requests();
  ASSERT_EQ(requests.size(), 8u);
  // With four requests a call, indexes 0 to 3 belong to the first call and 4 opens the second.
  // History kept between calls would make this list longer than 2. The ASSERT above stops the test
  // before a short list is indexed.
  EXPECT_EQ(requests[4].body.get("messages").as_list().size(), 2u)
      << "the instruction and the question alone";
}

TEST_F(LanggraphExample, AnAnswerOfSeveralLinesIsPrintedUnchanged) {
  // The answer ends with its own line end and the example adds another, hence the blank line
  // before the end line in the expected text.
  fake->push(ScriptedReply::text("70, then 80,\nthen 85.\n"));
  std::ostringstream out;
  rt::run(langgraph_example(model(), out));
  EXPECT_EQ(out.str(),
            HEADER + "[arun] Final Response: 70, then 80,\nthen 85.\n\n--- End of LangGraph Example ---\n");
}

TEST_F(LanggraphExample, AFailedRunRaisesTheAgentsErrorAfterTheFirstFourLines) {
  fake->push(ScriptedReply::error(400, "the model refused"));
  std::ostringstream out;
  try {
    rt::run(langgraph_example(model(), out));
    ADD_FAILURE() << "the run's failure must reach the caller";
  } catch (const rt::RuntimeError& e) {
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // rest of the message free.
    EXPECT_EQ(std::string(e.what()).rfind("Agent 'LangGraphArithmeticAgent': Graph execution failed: ", 0),
              0u)
        << e.what();
  }
  EXPECT_EQ(out.str(), HEADER);
}

}  // namespace
