/*
 * Checks the records of human approval: requests, decisions and log entries, and the moments they
 * carry. A moment has two sides, a local wall-clock time for display and a steady reading for
 * measuring, so daylight saving or a clock set back changes what is shown but not how long
 * something took. Tests that depend on time set the zone or a test clock before taking a moment,
 * which keeps results independent of the machine.
 */
#include <date/date.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "ornil_agents/schema/hitl.hpp"
#include "runtime/time/clock.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
using namespace ornil_agents::schema;
using namespace std::chrono_literals;
using ornil::testing::ScopedEnv;

// 2026-03-29 00:30 UTC: one hour before Central European clocks go from 02:00 to 03:00.
constexpr auto kBeforeSpringForward = date::sys_days{date::year{2026} / 3 / 29} + 30min;

TEST(ApprovalRecordsTest, CreateMakesARandomVersion4Identifier) {
  auto first = ApprovalRequest::create("delete_file", "{'path': 'a'}");
  auto second = ApprovalRequest::create("delete_file", "{'path': 'a'}");
  const std::string& id = first.request_id;
  ASSERT_EQ(id.size(), 36u);
  // A UUID is written in groups of 8, 4, 4, 4 and 12 digits, which puts dashes at 8, 13, 18 and 23
  // and the version digit at 14.
  for (size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[dash], '-');
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
  EXPECT_NE(first.request_id, second.request_id);
  EXPECT_EQ(first.tool_name, "delete_file");
  EXPECT_FALSE(first.context.has_value());
  EXPECT_TRUE(first.created_at.has_value());
  EXPECT_FALSE(first.timeout_at.has_value());
}

TEST(ApprovalRecordsTest, GivenMomentsAreKeptMissingOnesFilled) {
  auto given = ApprovalTime::at(kBeforeSpringForward);
  ApprovalRequest request("r1", "tool", "args", rt::Map{{"k", "v"}}, given, given + 60s);
  EXPECT_EQ(request.created_at, given);
  EXPECT_EQ(request.timeout_at, given + 60s);
  ApprovalRequest without_timeout("r2", "tool", "args");
  EXPECT_TRUE(without_timeout.created_at.has_value());
  // A missing creation time is filled in, but a missing deadline stays empty, meaning that the
  // request has none.
  EXPECT_FALSE(without_timeout.timeout_at.has_value());

  ApprovalDecision decision("r1", ApprovalDecisionType::APPROVED, "");
  EXPECT_TRUE(decision.decided_at.has_value());
  EXPECT_FALSE(decision.latency_ms.has_value());
  EXPECT_EQ(decision.operator_input, "");

  ApprovalLogEntry entry("r1", "tool", ApprovalDecisionType::APPROVED);
  EXPECT_EQ(entry.decision, "approved");
  EXPECT_EQ(entry.event, "hitl_decision");
  EXPECT_FALSE(entry.agent_id || entry.thread_id || entry.additional_context);
  EXPECT_TRUE(entry.timestamp.has_value());
  // The decision may be given as a member or as text; both are stored as text.
  EXPECT_EQ(ApprovalLogEntry("r1", "tool", "rejected").decision, "rejected");
}

TEST(ApprovalRecordsTest, DecisionTypesAreTheirText) {
  EXPECT_TRUE(ApprovalDecisionType::TIMEOUT_SKIP == "timeout_skip");
  std::set<std::string_view> values;
  // Collected in a set, so the members' texts are checked but not their order.
  for (auto member : rt::enum_members<ApprovalDecisionType>()) values.insert(rt::to_string(member));
  EXPECT_EQ(values,
            (std::set<std::string_view>{"approved", "rejected", "skipped", "timeout_skip", "pending"}));
  EXPECT_THROW(rt::enum_from_value<ApprovalDecisionType>("APPROVED"), rt::ValueError);
}

TEST(ApprovalTimeTest, ShownAsLocalWallClockWithoutZone) {
  // Jakarta is seven hours ahead of UTC all year, so 00:30 UTC shows as 07:30.
  ScopedEnv tz("TZ", "Asia/Jakarta");
  rt::clock::TestClock clock{std::chrono::system_clock::time_point{kBeforeSpringForward}};
  ApprovalRequest request("r", "tool", "args");
  EXPECT_FALSE(request.created_at->local.aware());
  EXPECT_EQ(request.created_at->isoformat(), "2026-03-29T07:30:00");
}

// The visible deadline follows the local clock's change, while the time-out itself is one hour.
TEST(ApprovalTimeTest, DeadlineAcrossDaylightSavingIsTheRealDuration) {
  ScopedEnv tz("TZ", "Europe/Berlin");
  auto created = ApprovalTime::at(kBeforeSpringForward);
  EXPECT_EQ(created.isoformat(), "2026-03-29T01:30:00");
  auto deadline = created + std::chrono::hours(1);  // local clocks skip 02:00 to 03:00 meanwhile
  // An hour after 00:30 UTC is 01:30 UTC, which is 03:30 in Berlin after the change; the displays
  // differ by two hours, the elapsed time is one.
  EXPECT_EQ(deadline.isoformat(), "2026-03-29T03:30:00");
  EXPECT_EQ(elapsed(created, deadline), std::chrono::hours(1));
}

// A wall clock stepped back must not make a decision come before its request.
TEST(ApprovalTimeTest, LatencyUsesTheMonotonicClock) {
  rt::clock::TestClock clock{std::chrono::system_clock::time_point{kBeforeSpringForward}};
  auto created = ApprovalTime::now();
  auto deadline = created + 30s;
  // Real time moves on two seconds; the next line then puts only the wall clock back, to an hour
  // before the start.
  clock.advance(2s);
  clock.set(std::chrono::system_clock::time_point(kBeforeSpringForward - 1h));
  auto decided = ApprovalTime::now();
  EXPECT_EQ(elapsed(created, decided), 2s);
  // 28 of the 30 seconds remain.
  EXPECT_GT(elapsed(decided, deadline).count(), 0);  // not yet timed out
}

}  // namespace
