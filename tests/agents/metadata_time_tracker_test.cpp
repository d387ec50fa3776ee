/*
 * Feeds streamed agent responses to a MetadataTimeTracker and checks the time it writes into the
 * final one. The tracker keeps two running values, the last numeric time seen and the sum of
 * finished agent steps, so the order of the updates matters. A final response without a usable
 * time gets the last time seen, failing that the step sum, and failing both 0.0. Responses are
 * changed in place and handed back as the same object.
 */
#include <gtest/gtest.h>

#include "ornil_agents/utils/logger_manager.hpp"
#include "ornil_agents/utils/metadata_time_tracker.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace logging = ornil::rt::logging;
using namespace ornil_agents::utils;

rt::Value response(rt::Value metadata, rt::Value final = false) {
  return rt::Value::map({{"final", final}, {"metadata", metadata}});
}
// Entries in `extra` are merged last, so a test can add a "time" or override the kind.
rt::Value final_response(rt::Map extra = {}) {
  rt::Map metadata{{"kind", "final_response"}};
  metadata.update(extra);
  return response(rt::make_map(std::move(metadata)), true);
}
// Time is a Value rather than a double so that tests can send text, booleans and null as step
// times.
rt::Value step(rt::Value time, const char* status = "finished") {
  return response(rt::Value::map({{"kind", "agent_step"}, {"status", status}, {"time", time}}));
}

// The framework builds a new fixture for each test, so times and captured log messages don't carry
// over from one test to the next.
class TimeTrackerTest : public ::testing::Test {
 protected:
  LoggerManager manager;
  ornil::testing::LogCapture capture;
  MetadataTimeTracker tracker;
};

TEST_F(TimeTrackerTest, SkipsResponsesWithoutMetadata) {
  tracker.update_response_metadata(step(2.0));
  for (rt::Value skipped : {rt::Value(), rt::Value::map({{"final", true}}), rt::Value("text")}) {
    rt::Value out = tracker.update_response_metadata(skipped);
    // Checks identity, not equality: a skipped response must come back as the very object passed
    // in.
    EXPECT_TRUE(out.is(skipped));
  }
  // The three skipped responses leave both values where the first step put them, at 2.0.
  EXPECT_EQ(tracker.last_seen_time(), 2.0);
  EXPECT_EQ(tracker.total_agent_step_time(), 2.0);
}

TEST_F(TimeTrackerTest, FinalTimeFromTheLastTimeSeen) {
  tracker.update_response_metadata(response(rt::Value::map({{"time", 1.2}})));
  tracker.update_response_metadata(response(rt::Value::map({{"time", 3.4}})));
  tracker.update_response_metadata(response(rt::Value::map({{"time", 2.0}})));
  // A final time of 0 counts as missing, so it is overwritten rather than kept.
  rt::Value last = final_response({{"time", 0}});
  rt::Value out = tracker.update_response_metadata(last);
  EXPECT_TRUE(out.is(last));
  EXPECT_EQ(last.get("metadata").get("time"), rt::Value(2.0));  // the last one, not the largest
}

TEST_F(TimeTrackerTest, FinalTimesThatAreKeptOrReplaced) {
  struct Case {
    rt::Value time;
    bool kept;
  };
  // The size of the number decides, not its sign: -0.5 is kept while -1e-11 is treated as zero.
  // True is kept, but false counts as zero. Text is replaced even when it reads as a number, as
  // "2.0" does.
  const Case cases[] = {
      // A near-zero final time is replaced by the time seen before it, not by itself.
      {5.0, true}, {-0.5, true},   {true, true},   {1e-11, false},       {-1e-11, false},
      {0, false},  {false, false}, {"2.0", false}, {rt::Value(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time.repr());
    // A new tracker for each case makes 7.5 the only time seen before the final response, whatever
    // the earlier cases left behind.
    MetadataTimeTracker fresh;
    fresh.update_response_metadata(response(rt::Value::map({{"time", 7.5}})));
    rt::Value last = final_response({{"time", c.time}});
    fresh.update_response_metadata(last);
    rt::Value written = last.get("metadata").get("time");
    if (c.kept) {
      // The kind is compared too, so a kept true has to stay a boolean and not turn into a number.
      EXPECT_TRUE(written == c.time && written.kind() == c.time.kind());
    } else {
      EXPECT_EQ(written, rt::Value(7.5));
    }
  }
}

TEST_F(TimeTrackerTest, StepSumWhenNoNumericTimeWasSeen) {
  tracker.update_response_metadata(step("1.5"));
  tracker.update_response_metadata(step(" 2.5e0 "));
  tracker.update_response_metadata(step("not a number"));  // swallowed, adds nothing
  tracker.update_response_metadata(step(rt::Value()));
  tracker.update_response_metadata(step(9.0, "running"));  // not finished: no sum, but last seen
  // 1.5 + 2.5 = 4.0. The unreadable text and the null add nothing, and the 9.0 of the running step
  // is left out of the sum.
  EXPECT_EQ(tracker.total_agent_step_time(), 4.0);
  EXPECT_EQ(tracker.last_seen_time(), 9.0);

  // Needs its own tracker, because the shared one has already seen the numeric 9.0 and would use
  // that. Text times go into the sum but not into the last time seen, so this final response gets
  // 1.5 + 2.5 = 4.0.
  MetadataTimeTracker text_only;
  text_only.update_response_metadata(step("1.5"));
  text_only.update_response_metadata(step("2.5"));
  rt::Value last = final_response();
  text_only.update_response_metadata(last);
  EXPECT_EQ(last.get("metadata").get("time"), rt::Value(4.0));
}

TEST_F(TimeTrackerTest, BooleanStepTimeCountsAsOne) {
  tracker.update_response_metadata(step(true));
  EXPECT_EQ(tracker.total_agent_step_time(), 1.0);
  EXPECT_EQ(tracker.last_seen_time(), 1.0);
}

TEST_F(TimeTrackerTest, FinalWithoutAnythingSeenGetsZero) {
  rt::Value last = final_response();
  tracker.update_response_metadata(last);
  EXPECT_EQ(last.get("metadata").get("time"), rt::Value(0.0));
}

// Each response misses one condition: the kind, a true "final" flag, or the flag itself. A
// response meeting them all would get at least 0.0 even from a tracker that has seen nothing, so
// an absent "time" shows that it was skipped.
TEST_F(TimeTrackerTest, OnlyFinalResponsesOfKindFinalResponseAreFilled) {
  rt::Value step_marked_final = response(rt::Value::map({{"kind", "agent_step"}}), true);
  rt::Value final_not_marked = response(rt::Value::map({{"kind", "final_response"}}));
  rt::Value final_absent = rt::Value::map({{"metadata", rt::Value::map({{"kind", "final_response"}})}});
  for (rt::Value r : {step_marked_final, final_not_marked, final_absent}) {
    tracker.update_response_metadata(r);
    EXPECT_FALSE(r.get("metadata").contains("time"));
  }
}

TEST_F(TimeTrackerTest, BadMetadataIsLoggedNotRaised) {
  // The "metadata" key is present but null, so the response isn't skipped like one without the
  // key; filling in the final time then fails, and the failure is logged.
  rt::Value null_metadata = response(rt::Value(), true);
  EXPECT_TRUE(tracker.update_response_metadata(null_metadata).is(null_metadata));
  auto warnings = capture.messages(logging::WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  // rfind with position 0 tests for a prefix, which leaves the error detail after the colon open.
  EXPECT_EQ(warnings[0].rfind("Failed to update response metadata with time tracking: ", 0), 0u);

  capture.handler().clear();
  tracker.update_response_metadata(response(rt::Value()));  // not final: passes silently
  EXPECT_TRUE(capture.messages(logging::WARNING).empty());
}

}  // namespace
