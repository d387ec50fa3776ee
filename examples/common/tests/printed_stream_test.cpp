// An answer stream printed as the examples print one: what reaches the output, what the caller gets
// back, and the failure noted.
#include "examples/common/printed_stream.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "examples/common/tests/raised_failure.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"

namespace {

namespace rt = ornil::rt;
namespace common = ornil_agents::examples::common;

// The vector is taken by value so that it lives in the coroutine's frame; a reference could
// dangle, as the body runs after the call has returned. Items are moved out, so a stream can be
// read once.
rt::AsyncStream<rt::Value> items_of(std::vector<rt::Value> items) {
  for (rt::Value& item : items) co_yield std::move(item);
}

using common::testing::raised;

// An error arrives as a mapping, which is noted in failure rather than thrown: the call still
// returns the texts, "The sum " and "is 70." joined.
TEST(ExamplesCommonPrintedStream, AGraphStreamPrintsItsTextsAloneAndGivesThemBack) {
  const std::vector<rt::Value> items{rt::Value("The sum "), rt::Value::map({{"tool_output", "70"}}),
                                     rt::Value("is 70."),
                                     rt::Value::map({{"error", "Streaming failed: the model went away"}})};
  std::ostringstream out;
  common::ReportedFailure failure;
  const std::string texts = rt::run(common::print_text_items(items_of(items), failure, out));
  EXPECT_EQ(out.str(), "The sum is 70.") << "no mapping printed, no line end added";
  EXPECT_EQ(texts, "The sum is 70.");
  EXPECT_EQ(raised(failure), "Streaming failed: the model went away");

  // An empty stream prints nothing, returns "" and leaves the failure unset.
  std::ostringstream none;
  common::ReportedFailure no_failure;
  EXPECT_EQ(rt::run(common::print_text_items(items_of({}), no_failure, none)), "");
  EXPECT_EQ(none.str(), "");
  EXPECT_FALSE(no_failure.failed());
}

// Here an error is an ordinary text item beginning with "Error in streaming:", so it is both
// printed and noted, unlike the graph stream's error mapping, which is only noted.
TEST(ExamplesCommonPrintedStream, AKitStreamPrintsEveryItemAndNotesItsErrorText) {
  const std::vector<rt::Value> items{rt::Value("First I add 23 and 47."),
                                     rt::Value("Error in streaming: the model went away")};
  std::ostringstream out;
  common::ReportedFailure failure;
  rt::run(common::print_kit_items(items_of(items), failure, out));
  EXPECT_EQ(out.str(), "First I add 23 and 47.Error in streaming: the model went away");
  EXPECT_EQ(raised(failure), "Error in streaming: the model went away");
}

}  // namespace
