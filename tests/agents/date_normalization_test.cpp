/*
 * Runs the datetime helpers on tables of inputs and compares both what they return and what they
 * log. The fixture gives each test a log capture of its own, so whole message lists can be matched
 * exactly. Bad input ends differently by helper: normalizing returns trimmed text, or null with a
 * warning for bad epoch seconds; checking a date returns false; stepping to the next day throws.
 * Tests that turn epoch seconds into dates set TZ first, since the date depends on the local zone.
 */
#include <limits>

#include <gtest/gtest.h>

#include "ornil_agents/utils/datetime.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
namespace logging = ornil::rt::logging;
using namespace ornil_agents::utils::datetime;
using ornil::testing::ScopedEnv;

class DateNormalizationTest : public ::testing::Test {
 protected:
  ornil_agents::utils::LoggerManager manager;
  // Members follow declaration order, so the capture is built after the manager and destroyed
  // before it.
  ornil::testing::LogCapture capture;
};

TEST_F(DateNormalizationTest, Texts) {
  struct Case {
    rt::Value input;
    rt::Value expected;
  };
  // Null and blank input give null, while text that cannot be parsed comes back trimmed. A
  // non-null result is therefore no proof of a valid date.
  const Case cases[] = {
      {rt::Value(), rt::Value()},
      {"", rt::Value()},
      {"   ", rt::Value()},
      {"2022-01-01T12:00:00", "2022-01-01"},
      {"2022-01-01T12:00:00Z", "2022-01-01"},
      {"2022-01-01", "2022-01-01"},
      {"2022-01-01 23:59:59", "2022-01-01"},
      {"2022-01-01T12:00:00.123456+07:00", "2022-01-01"},
      // The date as written: an offset does not move it to UTC.
      {"2022-03-10T23:30:00-05:00", "2022-03-10"},
      {"2022-03-10T23:30:00-0500", "2022-03-10"},
      {"2022-1-5", "2022-01-05"},  // only the pattern reads one-digit fields
      {"2022-1-5T3:4:5", "2022-01-05"},
      {"invalid", "invalid"},
      {"  invalid  ", "invalid"},
      {"2022-02-30", "2022-02-30"},  // no attempt takes an impossible date
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.repr());
    EXPECT_EQ(normalize_timestamp_to_date(c.input), c.expected);
  }
  // Unparsable text is returned silently; a warning here would mean the text path had started to
  // treat it as an error.
  EXPECT_TRUE(capture.messages(logging::WARNING).empty());
}

TEST_F(DateNormalizationTest, EpochSecondsInTheLocalZone) {
  {
    // Each zone has its own block, so one ScopedEnv is gone before the next sets TZ.
    ScopedEnv tz("TZ", "UTC");
    EXPECT_EQ(normalize_timestamp_to_date(1640995200), rt::Value("2022-01-01"));
    EXPECT_EQ(normalize_timestamp_to_date(1640995200.5), rt::Value("2022-01-01"));
    EXPECT_EQ(normalize_timestamp_to_date(0), rt::Value("1970-01-01"));
    // A boolean counts as a number: true is one second after the epoch.
    EXPECT_EQ(normalize_timestamp_to_date(true), rt::Value("1970-01-01"));
    // The last second of year 9999 in UTC, the highest value accepted; one second more is rejected
    // in the next test.
    EXPECT_EQ(normalize_timestamp_to_date(253402300799.0), rt::Value("9999-12-31"));
  }
  {
    ScopedEnv tz("TZ", "America/New_York");
    // 1640995200 is midnight UTC on 2022-01-01, which is 19:00 the evening before in New York and
    // 09:00 the same day in Tokyo.
    EXPECT_EQ(normalize_timestamp_to_date(1640995200), rt::Value("2021-12-31"));
  }
  {
    ScopedEnv tz("TZ", "Asia/Tokyo");
    EXPECT_EQ(normalize_timestamp_to_date(1640995200), rt::Value("2022-01-01"));
  }
  EXPECT_TRUE(capture.messages(logging::WARNING).empty());
}

TEST_F(DateNormalizationTest, InvalidEpochSecondsGiveNothingWithAWarning) {
  ScopedEnv tz("TZ", "UTC");
  // -0.5 must be refused as negative, not truncated to 0 and read as 1970-01-01.
  const rt::Value invalid[] = {-1,
                               -0.5,
                               1e300,
                               std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(),
                               253402300800.0};
  std::vector<std::string> expected;
  for (const rt::Value& v : invalid) {
    EXPECT_TRUE(normalize_timestamp_to_date(v).is_null()) << v.repr();
    expected.push_back("Invalid timestamp value: " + v.str());
  }
  // Comparing whole lists also fixes the order and the count: one warning for each value.
  EXPECT_EQ(capture.messages(logging::WARNING), expected);
  // A literal text, because the loop builds its expectations with str() and would follow a change
  // in that form.
  EXPECT_EQ(expected[0], "Invalid timestamp value: -1");
}

TEST_F(DateNormalizationTest, OtherValuesGiveTheirTextForm) {
  EXPECT_EQ(normalize_timestamp_to_date(rt::Value::list({1})), rt::Value("[1]"));
}

TEST_F(DateNormalizationTest, CreatedUpdatedLabels) {
  EXPECT_EQ(format_created_updated_label("2022-01-01", "2022-01-02"), "2022-01-01 (updated 2022-01-02)");
  // Both sides are normalized before they are compared, so a later time on the same day adds no
  // "updated" part.
  EXPECT_EQ(format_created_updated_label("2022-01-01", "2022-01-01T18:00:00"), "2022-01-01");
  EXPECT_EQ(format_created_updated_label(rt::Value(), "2022-01-01"), "updated 2022-01-01");
  EXPECT_EQ(format_created_updated_label("2022-01-01", rt::Value()), "2022-01-01");
  EXPECT_EQ(format_created_updated_label("", "  "), std::nullopt);
  EXPECT_EQ(format_created_updated_label(rt::Value(), rt::Value()), std::nullopt);
  EXPECT_EQ(format_created_updated_label("soon", "later"), "soon (updated later)");
}

TEST_F(DateNormalizationTest, ValidDateStrings) {
  EXPECT_TRUE(is_valid_date_string("2022-01-01"));
  EXPECT_TRUE(is_valid_date_string("  2022-01-01 "));
  EXPECT_FALSE(is_valid_date_string("2022-13-01"));
  EXPECT_FALSE(is_valid_date_string("2022-02-29"));
  EXPECT_TRUE(is_valid_date_string("2024-02-29"));
  EXPECT_TRUE(is_valid_date_string("01-01-2022", "%m-%d-%Y"));
  EXPECT_FALSE(is_valid_date_string("", "%Y-%m-%d"));
  EXPECT_FALSE(is_valid_date_string("2022-01-01", "%Q"));  // a bad pattern does not match
  // Four checks above return false but three messages are expected: the empty date text is turned
  // down without logging. Month 13 fails to match the pattern, whereas 29 February 2022 matches
  // and then fails on the day range.
  EXPECT_EQ(
      capture.messages(logging::DEBUG),
      (std::vector<std::string>{
          "Date string '2022-13-01' does not match format '%Y-%m-%d': time data '2022-13-01' does not match "
          "format '%Y-%m-%d'",
          "Date string '2022-02-29' does not match format '%Y-%m-%d': day is out of range for month",
          "Date string '2022-01-01' does not match format '%Q': 'Q' is a bad directive in format '%Q'"}));

  try {
    // Both arguments are bad, and the error names the date: its type is checked before the format.
    is_valid_date_string(20220101, "");
    ADD_FAILURE() << "expected ValueError";
  } catch (const rt::ValueError& e) {
    EXPECT_STREQ(e.what(), "date_str must be a string, got int");
  }
  // A null, empty or blank format throws, unlike an empty date text, which just gives false.
  for (rt::Value fmt : {rt::Value(), rt::Value(""), rt::Value("  ")}) {
    try {
      is_valid_date_string("2022-01-01", fmt);
      ADD_FAILURE() << "expected ValueError";
    } catch (const rt::ValueError& e) {
      EXPECT_STREQ(e.what(), "Format string cannot be empty");
    }
  }
}

TEST_F(DateNormalizationTest, NextDay) {
  EXPECT_EQ(next_day_iso("2022-01-01"), "2022-01-02");
  EXPECT_EQ(next_day_iso("2021-12-31"), "2022-01-01");
  EXPECT_EQ(next_day_iso("2024-02-28"), "2024-02-29");
  EXPECT_EQ(next_day_iso(" 2022-01-01 "), "2022-01-02");
  try {
    next_day_iso("invalid");
    ADD_FAILURE() << "expected ValueError";
  } catch (const rt::ValueError& e) {
    EXPECT_STREQ(e.what(), "Invalid date string 'invalid'. Expected YYYY-MM-DD.");
    EXPECT_TRUE(e.cause());
  }
  // The input is a valid date, but the day after it lies past year 9999, hence a different
  // exception from the one for malformed text.
  EXPECT_THROW(next_day_iso("9999-12-31"), rt::OverflowError);
}

}  // namespace
