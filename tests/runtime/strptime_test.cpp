/*
 * Runs strptime over tables of text and pattern pairs and compares either the parsed value,
 * written out by isoformat, or the exact message of the ValueError it throws. A last test bounds
 * the work on a long text that a pattern can split in many ways. Date fields that a pattern leaves
 * out come from 1900-01-01, so several expected values fall in that year.
 */
#include <gtest/gtest.h>

#include "runtime/time/strptime.hpp"

namespace ornil::rt {
namespace {

TEST(Strptime, ReadsDatesAndTimes) {
  struct Case {
    const char* text;
    const char* format;
    const char* iso;
  };
  // Day of year depends on the year: day 60 of 2024 is 31 + 29, so 29 February, while day 100 of
  // 1900, no leap year, is 90 days to the end of March plus 10.
  const Case cases[] = {
      {"2022-01-05", "%Y-%m-%d", "2022-01-05T00:00:00"},
      {"2022-1-5", "%Y-%m-%d", "2022-01-05T00:00:00"},
      {"01-31-2022", "%m-%d-%Y", "2022-01-31T00:00:00"},
      {"2022-01-05 13:04:05", "%Y-%m-%d %H:%M:%S", "2022-01-05T13:04:05"},
      {"2022-01-05T13:04:05.5", "%Y-%m-%dT%H:%M:%S.%f", "2022-01-05T13:04:05.500000"},
      {"2022-01-05T13:04:05.123456", "%Y-%m-%dT%H:%M:%S.%f", "2022-01-05T13:04:05.123456"},
      {"2022-01-05T13:04:05+0700", "%Y-%m-%dT%H:%M:%S%z", "2022-01-05T13:04:05+07:00"},
      {"2022-01-05T13:04:05-05:30", "%Y-%m-%dT%H:%M:%S%z", "2022-01-05T13:04:05-05:30"},
      {"2022-01-05T13:04:05Z", "%Y-%m-%dT%H:%M:%S%z", "2022-01-05T13:04:05+00:00"},
      {"99-12-31", "%y-%m-%d", "1999-12-31T00:00:00"},
      {"05-12-31", "%y-%m-%d", "2005-12-31T00:00:00"},
      {"2024 060", "%Y %j", "2024-02-29T00:00:00"},
      {"5 March 2022 07:15 PM", "%d %B %Y %I:%M %p", "2022-03-05T19:15:00"},
      {"12 am", "%I %p", "1900-01-01T00:00:00"},
      {"Sat, 05 mar 2022", "%a, %d %b %Y", "2022-03-05T00:00:00"},
      {"2022 \t 01", "%Y %m", "2022-01-01T00:00:00"},  // a blank in the pattern takes any run of white space
      {"100%", "%j%%", "1900-04-10T00:00:00"},
      {"111", "%m%d", "1900-11-01T00:00:00"},  // the first way through wins: month 11, day 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " | " + c.format);
    EXPECT_EQ(isoformat(strptime(c.text, c.format)), c.iso);
  }
}

TEST(Strptime, FaultsWithTheHostMessages) {
  struct Case {
    const char* text;
    const char* format;
    const char* message;
  };
  // A field takes only digits that fit it: in "12:60" the minute stops at 6 and leaves 0, and
  // "1234" reads month 12, day 3. Second 60 does match and is refused later by the range check.
  const Case cases[] = {
      {"2022-13-01", "%Y-%m-%d", "time data '2022-13-01' does not match format '%Y-%m-%d'"},
      {"2022-01-01 junk", "%Y-%m-%d", "unconverted data remains:  junk"},
      {"2022-02-29", "%Y-%m-%d", "day is out of range for month"},
      {"2022-01-01", "%Q", "'Q' is a bad directive in format '%Q'"},
      {"2022", "%Y%", "stray % in format '%Y%'"},
      {"0000-01-01", "%Y-%m-%d", "year 0 is out of range"},
      {"12:60", "%H:%M", "unconverted data remains: 0"},
      {"x2022", "%Y", "time data 'x2022' does not match format '%Y'"},
      {"00:00:60", "%H:%M:%S", "second must be in 0..59"},
      {"1234", "%m%d", "unconverted data remains: 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " | " + c.format);
    try {
      strptime(c.text, c.format);
      // Reached only when strptime returns; without it a wrongly accepted text would pass
      // unnoticed.
      ADD_FAILURE() << "expected ValueError";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// A pattern with many ways through a long text is searched once per position, not once per way.
TEST(Strptime, ManyWaysThroughALongTextEndQuickly) {
  std::string format;
  for (int i = 0; i < 30; ++i) format += "%f";
  // Every way fails at the end, so a search by ways would try them all.
  EXPECT_THROW(strptime(std::string(90, '1') + "x", format + "y"), ValueError);
  // Thirty digits for thirty fields leave one each, and a fraction of "1" is 100000 microseconds.
  EXPECT_EQ(isoformat(strptime(std::string(30, '1'), format)), "1900-01-01T00:00:00.100000");
}

}  // namespace
}  // namespace ornil::rt
