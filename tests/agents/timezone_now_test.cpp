/*
 * Checks how a time zone name becomes the current local time with a label, and how that feeds the
 * date paragraph given to a model. A test clock holds the time at one instant, chosen so that the
 * date differs between zones. A name goes through validation, then an exact look-up, then the
 * fallback zone; the tests follow each stage by its result, its exception and the warnings it
 * logs. The log capture is shared within a test, so warning counts add up over its calls.
 */
#include <date/date.h>
#include <gtest/gtest.h>

#include "ornil_agents/agent/system_instruction_context.hpp"
#include "ornil_agents/utils/datetime.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/time/clock.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace logging = ornil::rt::logging;
using namespace ornil_agents::utils::datetime;
using ornil_agents::agent::get_current_date_context;

// 2024-06-30 20:30 UTC: already 1 July in Jakarta (UTC+7), still 30 June in UTC and New York.
rt::clock::WallTime late_evening_utc() {
  // sys_days is midnight UTC, so the sum is 20:30 UTC: 03:30 on 1 July at UTC+7, and 16:30 on 30
  // June in New York at UTC-4.
  return date::sys_days(date::year{2024} / 6 / 30) + std::chrono::hours(20) + std::chrono::minutes(30);
}

class TimezoneTest : public ::testing::Test {
 protected:
  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
  // Stands in for the real time, so the dates, offsets and summer-time labels below do not depend
  // on the day the tests run.
  rt::clock::TestClock clock{late_evening_utc()};
};

TEST_F(TimezoneTest, ExactNamesAreUsedAndLabelledByAbbreviation) {
  // Spaces around the name are trimmed before the look-up, and this does not count as a fallback.
  TimezoneAwareNow jakarta = get_timezone_aware_now("  Asia/Jakarta ");
  EXPECT_FALSE(jakarta.used_fallback);
  EXPECT_EQ(jakarta.zone.name(), "Asia/Jakarta");
  EXPECT_EQ(jakarta.timezone_label, "WIB");
  EXPECT_EQ(jakarta.now.utc_offset, std::chrono::hours(7));
  EXPECT_EQ(rt::isoformat(jakarta.now), "2024-07-01T03:30:00+07:00");

  // An alias the database maps to another zone is spelled exactly, so it is taken as it is.
  TimezoneAwareNow alias = get_timezone_aware_now("US/Eastern");
  EXPECT_FALSE(alias.used_fallback);
  // The abbreviation belongs to the instant as well as the zone: on 30 June the eastern US is on
  // daylight time, hence EDT and not EST.
  EXPECT_EQ(alias.timezone_label, "EDT");

  TimezoneAwareNow utc = get_timezone_aware_now("UTC");
  EXPECT_FALSE(utc.used_fallback);
  EXPECT_EQ(utc.timezone_label, "UTC");
  EXPECT_TRUE(capture.messages(logging::WARNING).empty());
}

TEST_F(TimezoneTest, WrongLetterCaseCountsAsMissing) {
  // The zone exists under another spelling, but only an exact match is accepted, so the default
  // fallback, UTC, is used.
  TimezoneAwareNow got = get_timezone_aware_now("asia/jakarta");
  EXPECT_TRUE(got.used_fallback);
  EXPECT_EQ(got.zone.name(), "UTC");
  EXPECT_EQ(got.timezone_label, "UTC");
  // The reason for the miss is logged first, the move to the fallback second.
  EXPECT_EQ(capture.messages(logging::WARNING),
            (std::vector<std::string>{"Timezone 'asia/jakarta' resolved to canonical key 'Asia/Jakarta'; "
                                      "case-sensitive handling requires "
                                      "an exact match",
                                      "Timezone 'asia/jakarta' unavailable, attempting fallback to 'UTC'"}));
}

TEST_F(TimezoneTest, UnknownZoneFallsBackToTheTrimmedFallbackName) {
  TimezoneAwareNow got = get_timezone_aware_now("Mars/Olympus", " Europe/London ");
  EXPECT_TRUE(got.used_fallback);
  EXPECT_EQ(got.zone.name(), "Europe/London");
  // After a fallback the label is the trimmed name the caller gave, not the zone's abbreviation,
  // which would be BST here.
  EXPECT_EQ(got.timezone_label, "Europe/London");
  EXPECT_EQ(got.now.utc_offset, std::chrono::hours(1));  // British summer time
  EXPECT_EQ(capture.messages(logging::WARNING),
            (std::vector<std::string>{
                "Timezone 'Mars/Olympus' was not found",
                "Timezone 'Mars/Olympus' unavailable, attempting fallback to 'Europe/London'"}));

  // The fallback is taken in any letter case the database knows.
  TimezoneAwareNow lower = get_timezone_aware_now("Mars/Olympus", "europe/london");
  EXPECT_EQ(lower.zone.name(), "Europe/London");
  // The zone takes the database's spelling, but the label keeps the caller's lower case.
  EXPECT_EQ(lower.timezone_label, "europe/london");
}

TEST_F(TimezoneTest, BothUnknownFailsAfterTwoWarningsAndAnError) {
  try {
    get_timezone_aware_now("Mars/Olympus", "Venus/Maxwell");
    ADD_FAILURE() << "expected ValueError";
  } catch (const rt::ValueError& e) {
    const std::string message =
        "Both requested timezone 'Mars/Olympus' and fallback timezone 'Venus/Maxwell' are invalid. Please "
        "provide "
        "valid IANA timezone names.";
    EXPECT_EQ(e.what(), message);
    // The look-up error is kept as the cause of the ValueError; asserting it first keeps the next
    // line from reading an absent one.
    ASSERT_TRUE(e.cause());
    EXPECT_EQ(rt::error_type_name(e.cause()), "ZoneInfoNotFoundError");
    // These match the two warnings an unknown zone gives above: not found, and attempting the
    // fallback. The fallback's own failure shows as the error, whose text is the exception's.
    EXPECT_EQ(capture.messages(logging::WARNING).size(), 2u);
    EXPECT_EQ(capture.messages(logging::ERROR), std::vector<std::string>{message});
  }
}

TEST_F(TimezoneTest, NamesAreCheckedBeforeAnyLookUp) {
  // Both names are rt::Value so that null and a number can be passed as well as text.
  struct Case {
    rt::Value timezone;
    rt::Value fallback;
    const char* message;
  };
  // Null, blank and non-text names get the same message. The last two rows pair a good zone with a
  // bad fallback, which is refused although it would not be needed.
  const Case cases[] = {
      {rt::Value(), "UTC", "timezone must be a non-empty string"},
      {"   ", "UTC", "timezone must be a non-empty string"},
      {7, "UTC", "timezone must be a non-empty string"},
      {"Asia/Jakarta", "", "fallback_timezone must be a non-empty string"},
      {"Asia/Jakarta", rt::Value(), "fallback_timezone must be a non-empty string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      get_timezone_aware_now(c.timezone, c.fallback);
      ADD_FAILURE() << "expected ValueError";
    } catch (const rt::ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_TRUE(capture.messages().empty());
}

// Zone names are database keys; a path that climbs out of the database is refused outright, with
// no fallback.
TEST_F(TimezoneTest, PathLikeNamesAreRefused) {
  // The last two names would lead to Asia/Jakarta once their path was normalised, and are refused
  // all the same.
  for (const char* name : {"/etc/localtime", "../../etc/passwd", "Asia/../Asia/Jakarta", "Asia//Jakarta"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(get_timezone_aware_now(name), rt::ValueError);
    // The unknown first zone forces the fallback to be used, so the same refusal is checked for
    // that argument too.
    EXPECT_THROW(get_timezone_aware_now("Mars/Olympus", name), rt::ValueError);
  }
}

TEST_F(TimezoneTest, CurrentDateContext) {
  const std::string rest =
      "\n\nAny dates before this are in the past, and any dates after this are in the future. When the user "
      "asks for "
      "the 'latest', 'most recent', 'today's', etc. don't assume\nyour knowledge is up to date.";
  // The default zone is Jakarta, whose date is already a day ahead of UTC's.
  EXPECT_EQ(get_current_date_context(),
            "Very important: The user's timezone is WIB. The current date is 2024-07-01" + rest);
  EXPECT_EQ(get_current_date_context("America/New_York"),
            "Very important: The user's timezone is EDT. The current date is 2024-06-30" + rest);
  EXPECT_TRUE(capture.messages(logging::WARNING).empty());

  const std::string utc_paragraph =
      "Very important: The user's timezone is UTC. The current date is 2024-06-30" + rest;
  EXPECT_EQ(get_current_date_context("UTC"), utc_paragraph);
  EXPECT_TRUE(capture.messages(logging::WARNING).empty());
  // A fallback to UTC gives the very paragraph that asking for UTC gives; only the warnings tell
  // them apart.
  EXPECT_EQ(get_current_date_context("Mars/Olympus"), utc_paragraph);
  EXPECT_EQ(get_current_date_context("ASIA/JAKARTA"), utc_paragraph);
  // Two warnings for each of the two calls that fell back, 2 + 2 = 4; the exact names before them
  // added none.
  EXPECT_EQ(capture.messages(logging::WARNING).size(), 4u);
  // A blank name is an invalid argument and not an unknown zone, so it throws instead of falling
  // back.
  EXPECT_THROW(get_current_date_context(" "), rt::ValueError);
}

}  // namespace
