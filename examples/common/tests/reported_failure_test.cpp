// Runs that report a failure in what they give back: which items and results are failures, and the
// first one raised once the program has printed the rest.
#include "examples/common/reported_failure.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "examples/common/tests/raised_failure.hpp"
#include "runtime/value/errors.hpp"

namespace {

namespace rt = ornil::rt;
using ornil_agents::examples::common::ReportedFailure;

using ornil_agents::examples::common::testing::raised;

// Feeds one item per case to the matching note method and checks failed() and the raised message
// against the same expectation, so a failure noted with the wrong text is caught too.
TEST(ExamplesCommonReportedFailure, OnlyTheFailuresARunReportsAreNoted) {
  struct Case {
    const char* name;
    rt::Value item;
    bool kit;  // a kit agent's stream item, else a graph agent's
    // The message expected to be raised; empty means the item must not count as a failure.
    std::string failure;
  };
  // The near misses matter as much as the failures: a mapping with a second key beside "error",
  // and a graph agent's text that merely begins with "Error:", are both ordinary output.
  for (const Case& c : std::vector<Case>{
           {"the error mapping", rt::Value::map({{"error", "Streaming failed: boom"}}), false,
            "Streaming failed: boom"},
           {"a tool's output", rt::Value::map({{"tool_output", "70"}}), false, ""},
           {"a mapping with more than the error", rt::Value::map({{"error", "x"}, {"value", 1}}), false, ""},
           {"a text", rt::Value("Error: the sum is 85"), false, ""},
           {"the kit's run error", rt::Value("Error in streaming: boom"), true, "Error in streaming: boom"},
           {"the kit's set-up error", rt::Value("Error in streaming setup: bad"), true,
            "Error in streaming setup: bad"},
           {"the kit's MCP set-up error", rt::Value("Unexpected error in arun_stream setup: down"), true,
            "Unexpected error in arun_stream setup: down"},
           {"the kit's answer", rt::Value("The sum is 85."), true, ""},
       }) {
    // A new object for each case, because the first failure noted is kept and would hide the later
    // ones.
    ReportedFailure failure;
    if (c.kit)
      failure.note_kit_stream_item(c.item);
    else
      failure.note_stream_item(c.item);
    EXPECT_EQ(failure.failed(), !c.failure.empty()) << c.name;
    EXPECT_EQ(raised(failure), c.failure) << c.name;
  }
}

TEST(ExamplesCommonReportedFailure, AKitResultWithAnErrorRaisesItsOutputAndTheFirstFailureWins) {
  ReportedFailure failure;
  // A result without an "error" key leaves the object clean, so the next one still counts as the
  // first failure.
  failure.note_kit_result(rt::Map{{"output", "85"}, {"tool_calls", rt::make_list()}, {"session_id", "s"}});
  EXPECT_FALSE(failure.failed());
  // Output and error differ on purpose: the final check expects the longer output text, not the
  // bare "model down".
  failure.note_kit_result(rt::Map{
      {"output", "Error in agent execution: model down"}, {"error", "model down"}, {"session_id", "s"}});
  // This mapping would be a failure by itself, as the table above shows, so it proves that the
  // first one wins even across different note methods.
  failure.note_stream_item(rt::Value::map({{"error", "Streaming failed: later"}}));
  EXPECT_EQ(raised(failure), "Error in agent execution: model down");
}

}  // namespace
