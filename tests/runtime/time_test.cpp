// Clock override, time zones and ISO datetimes. Nothing here depends on the machine's own zone:
// tests that need the process zone set TZ themselves.
#include <date/date.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "runtime/time/clock.hpp"
#include "runtime/time/datetime.hpp"
#include "runtime/time/timezone.hpp"
#include "runtime/value/errors.hpp"

using namespace ornil::rt;
using namespace std::chrono_literals;

namespace {

date::sys_time<Microseconds> utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0,
                                 int us = 0) {
  // Plain duration arithmetic on top of midnight UTC: nothing is range checked, so an hour of 24
  // would simply give the next day.
  return date::sys_days(date::year(y) / m / d) + std::chrono::hours(hh) + std::chrono::minutes(mm) +
         std::chrono::seconds(ss) + Microseconds(us);
}

// Sets TZ for one test and puts the old value back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* value) {
    // The text is copied before TZ changes, because setenv may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    if (value) {
      ::setenv("TZ", value, 1);
    } else {
      ::unsetenv("TZ");
    }
  }
  ~ScopedTz() {
    // An unset TZ and an empty one are different states, so the variable is removed again if it
    // was not there before.
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }

 private:
  // Empty when TZ was unset at construction; an empty string means it was set to nothing.
  std::optional<std::string> old_;
};

}  // namespace

TEST(ClockTest, TestClockOverridesAndNestsAndRestores) {
  const clock::WallTime start = utc(2024, 3, 5, 7, 8, 9);
  {
    // The override lasts as long as this object, so the block's end is what brings the system
    // clock back for the last check.
    clock::TestClock outer(start);
    EXPECT_EQ(clock::now(), start);
    // Seconds since 1970: 19787 days of 86400 seconds, plus 25689 for 07:08:09.
    EXPECT_DOUBLE_EQ(clock::time(), 1709622489.0);
    // Only differences from these two readings are checked, so the test relies on no particular
    // starting value.
    clock::MonotonicTime m0 = clock::monotonic();
    double p0 = clock::perf_counter();

    // advance moves the wall clock, the monotonic clock and perf_counter by the same amount,
    // unlike set below.
    outer.advance(1500ms);
    EXPECT_EQ(clock::now(), start + 1500ms);
    EXPECT_EQ(clock::monotonic() - m0, 1500ms);
    EXPECT_DOUBLE_EQ(clock::perf_counter() - p0, 1.5);

    outer.set(start - 24h);  // a wall clock may jump back; monotonic time does not follow
    EXPECT_EQ(clock::now(), start - 24h);
    EXPECT_EQ(clock::monotonic() - m0, 1500ms);
    {
      clock::TestClock inner(start + 1h);
      EXPECT_EQ(clock::now(), start + 1h);
    }
    // The outer clock returns with the time last set on it, not the time it was built with.
    EXPECT_EQ(clock::now(), start - 24h);
  }
  // Back on the system clock, which is nowhere near 2024-03-04.
  EXPECT_GT(clock::now(), start + 24h);
}

TEST(TimeZoneTest, FindsZonesAndReportsOffsetAndAbbreviation) {
  struct Case {
    const char* zone;
    date::sys_time<Microseconds> instant;
    std::chrono::seconds offset;
    const char* abbreviation;
    const char* iso;  // the host's isoformat of the instant in that zone
  };
  // At the Paris change, 00:59:59 UTC plus one hour is 01:59:59, and one second later the offset
  // is two hours, giving 03:00:00; local times from 02:00 up to 03:00 do not occur. The Amsterdam
  // row has an offset with seconds, which isoformat must then write as a third field.
  const Case cases[] = {
      {"Europe/Paris", utc(2024, 7, 1, 12), 2h, "CEST", "2024-07-01T14:00:00+02:00"},
      {"Europe/Paris", utc(2024, 1, 1, 12), 1h, "CET", "2024-01-01T13:00:00+01:00"},
      // Either side of the spring change at 01:00 UTC.
      {"Europe/Paris", utc(2024, 3, 31, 0, 59, 59), 1h, "CET", "2024-03-31T01:59:59+01:00"},
      {"Europe/Paris", utc(2024, 3, 31, 1), 2h, "CEST", "2024-03-31T03:00:00+02:00"},
      {"America/New_York", utc(2024, 7, 1, 12), -4h, "EDT", "2024-07-01T08:00:00-04:00"},
      {"US/Eastern", utc(2024, 1, 1, 12), -5h, "EST", "2024-01-01T07:00:00-05:00"},  // a link
      {"Asia/Kolkata", utc(2024, 1, 1), 5h + 30min, "IST", "2024-01-01T05:30:00+05:30"},
      {"Australia/Lord_Howe", utc(2024, 1, 1), 11h, "+11", "2024-01-01T11:00:00+11:00"},
      {"UTC", utc(2024, 1, 1, 0, 0, 0, 250), 0s, "UTC", "2024-01-01T00:00:00.000250+00:00"},
      {"Europe/Amsterdam", utc(1900, 1, 1), 19min + 32s, "AMT", "1900-01-01T00:19:32+00:19:32"},
  };
  for (const auto& c : cases) {
    TimeZone zone = TimeZone::find(c.zone);
    // A link keeps the name it was asked for: "US/Eastern" is not replaced by the name of its
    // target.
    EXPECT_EQ(zone.name(), c.zone);
    ZoneOffset at = zone.offset_at(c.instant);
    EXPECT_EQ(at.utc_offset, c.offset) << c.zone;
    EXPECT_EQ(at.abbreviation, c.abbreviation) << c.zone;
    DateTime dt = zoned_datetime(c.instant, zone);
    EXPECT_EQ(isoformat(dt), c.iso);
    // Converting back must undo the offset: 14:00 at +02:00 is 12:00 UTC again.
    EXPECT_EQ(dt.instant(), c.instant);
  }
}

TEST(TimeZoneTest, UnknownZoneIsADistinctKeyError) {
  // Besides unknown and empty names, find refuses a wrong letter case and anything shaped like a
  // path, even the path of a zone file. Callers with loosely typed names need canonical_zone_name
  // first.
  for (const char* name : {"Mars/Base", "", "europe/paris", "../etc/passwd", "/usr/share/zoneinfo/UTC"}) {
    try {
      TimeZone::find(name);
      ADD_FAILURE() << "found " << name;
    } catch (const ZoneNotFoundError& e) {
      // Binding to the base class shows that a handler for KeyError also catches this error, while
      // type_name still tells it apart.
      const KeyError& as_key_error = e;
      EXPECT_EQ(std::string(as_key_error.what()), "'No time zone found with key " + std::string(name) + "'");
      EXPECT_EQ(e.type_name(), "ZoneInfoNotFoundError");
    }
  }
}

TEST(TimeZoneTest, CanonicalNameIgnoresCase) {
  // Only letter case is forgiven. A trailing blank makes the name unknown, and an unknown name
  // gives nullopt here instead of an exception.
  EXPECT_EQ(canonical_zone_name("europe/PARIS"), "Europe/Paris");
  EXPECT_EQ(canonical_zone_name("Europe/Paris"), "Europe/Paris");
  EXPECT_EQ(canonical_zone_name("us/eastern"), "US/Eastern");
  EXPECT_EQ(canonical_zone_name("utc"), "UTC");
  EXPECT_EQ(canonical_zone_name("america/argentina/buenos_aires"), "America/Argentina/Buenos_Aires");
  EXPECT_EQ(canonical_zone_name("Mars/Base"), std::nullopt);
  EXPECT_EQ(canonical_zone_name("europe/paris "), std::nullopt);
}

TEST(TimeZoneTest, LocalZoneFollowsTz) {
  struct Case {
    const char* tz;
    const char* zone;
  };
  // A leading colon and the zoneinfo directory are stripped from the value; an empty or unknown
  // name falls back to UTC without an error.
  const Case cases[] = {
      {"Asia/Tokyo", "Asia/Tokyo"},
      {":Europe/Paris", "Europe/Paris"},
      {"/usr/share/zoneinfo/America/New_York", "America/New_York"},
      {"", "UTC"},
      {"Nowhere/Special", "UTC"},
  };
  for (const auto& c : cases) {
    // TZ changes on each pass, so local() must follow the current value; an answer kept from the
    // first pass would fail the second.
    ScopedTz tz(c.tz);
    EXPECT_EQ(TimeZone::local().name(), c.zone) << c.tz;
  }
}

TEST(DateTimeTest, NowReadsTheClockInUtcAndInTheProcessZone) {
  ScopedTz tz("Asia/Kolkata");
  // The extra 999 nanoseconds must be cut off: rounding would give .123457. At 22:00 UTC the
  // zone's +05:30 also carries the local time past midnight, so the date has to change too.
  clock::TestClock fixed(utc(2024, 3, 5, 22, 0, 0, 123456) + std::chrono::nanoseconds(999));
  EXPECT_EQ(isoformat(utc_now()), "2024-03-05T22:00:00.123456+00:00");
  DateTime local = local_now();
  // local_now carries no offset, so isoformat writes none and instant() throws: the wall time
  // alone does not name a point in time.
  EXPECT_FALSE(local.aware());
  EXPECT_EQ(isoformat(local), "2024-03-06T03:30:00.123456");
  EXPECT_THROW(local.instant(), ValueError);
}

// Each text with the host's fromisoformat(...).isoformat(), or its error message (one noted exception).
TEST(DateTimeTest, ParsesTheHostsIsoSubset) {
  struct Case {
    const char* text;
    const char* iso_or_error;
    bool ok;
  };
  // Fractions are padded on the right to six digits and cut after them, so .5 becomes .500000 and
  // .1234567 becomes .123456; a zero fraction is not written at all. A well-formed text with a
  // field out of range gets that field's message, while a malformed one is quoted whole.
  const Case cases[] = {
      {"2024-03-05", "2024-03-05T00:00:00", true},
      {"20240305", "2024-03-05T00:00:00", true},
      {"2024-03-05T07:08:09", "2024-03-05T07:08:09", true},
      {"2024-03-05 07:08", "2024-03-05T07:08:00", true},
      {"2024-03-05T07", "2024-03-05T07:00:00", true},
      {"2024-03-05T07:08:09.5", "2024-03-05T07:08:09.500000", true},
      {"2024-03-05T07:08:09,5", "2024-03-05T07:08:09.500000", true},
      {"2024-03-05T07:08:09.123", "2024-03-05T07:08:09.123000", true},
      {"2024-03-05T07:08:09.1234567", "2024-03-05T07:08:09.123456", true},
      {"2024-03-05T07:08:09.000000", "2024-03-05T07:08:09", true},
      {"2024-03-05T07:08:09Z", "2024-03-05T07:08:09+00:00", true},
      {"2024-03-05T07:08:09+05:30", "2024-03-05T07:08:09+05:30", true},
      {"2024-03-05T07:08:09-0230", "2024-03-05T07:08:09-02:30", true},
      {"2024-03-05T07:08:09+05", "2024-03-05T07:08:09+05:00", true},
      {"2024-03-05T07:08:09+05:30:15", "2024-03-05T07:08:09+05:30:15", true},
      {"2024-03-05T07:08:09.123456+00:00", "2024-03-05T07:08:09.123456+00:00", true},
      {"0001-01-01", "0001-01-01T00:00:00", true},
      {"9999-12-31T23:59:59.999999", "9999-12-31T23:59:59.999999", true},
      {"2024-02-29", "2024-02-29T00:00:00", true},
      {"2024-02-30", "day is out of range for month", false},
      {"2023-02-29", "day is out of range for month", false},
      {"2024-13-01", "month must be in 1..12", false},
      {"0000-01-01", "year 0 is out of range", false},
      {"2024-03-05T24:00:00", "hour must be in 0..23", false},
      {"2024-03-05T07:60", "minute must be in 0..59", false},
      {"2024-03-05T07:08:60", "second must be in 0..59", false},
      {"2024-3-5", "Invalid isoformat string: '2024-3-5'", false},
      {" 2024-03-05", "Invalid isoformat string: ' 2024-03-05'", false},
      {"2024-03-05T", "Invalid isoformat string: '2024-03-05T'", false},
      {"2024-03-05T07:8", "Invalid isoformat string: '2024-03-05T07:8'", false},
      {"2024-03-05T07:08:09z", "Invalid isoformat string: '2024-03-05T07:08:09z'", false},
      {"2024-03-05T07:08:09.", "Invalid isoformat string: '2024-03-05T07:08:09.'", false},
      {"2024-03-05T07:08:09+5", "Invalid isoformat string: '2024-03-05T07:08:09+5'", false},
      // The host names the timedelta bounds here; a plain form error is enough for us.
      {"2024-03-05T07:08:09+24:00", "Invalid isoformat string: '2024-03-05T07:08:09+24:00'", false},
      {"", "Invalid isoformat string: ''", false},
  };
  for (const auto& c : cases) {
    try {
      DateTime dt = parse_isoformat(c.text);
      EXPECT_TRUE(c.ok) << c.text << " was accepted";
      EXPECT_EQ(isoformat(dt), c.iso_or_error);
    } catch (const ValueError& e) {
      EXPECT_FALSE(c.ok) << c.text << ": " << e.what();
      // When a good text is refused, iso_or_error holds its ISO form, so comparing that with the
      // message would only add a second, misleading failure.
      if (!c.ok) {
        EXPECT_EQ(std::string(e.what()), c.iso_or_error);
      }
    }
  }
}

TEST(DateTimeTest, OffsetsAndInstantsAgree) {
  DateTime dt = parse_isoformat("2024-03-05T07:08:09.000001-03:30");
  // Must be an ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(dt.aware());
  // The minus sign covers the minutes as well: -03:30 is minus 210 minutes, not minus 150.
  EXPECT_EQ(*dt.utc_offset, -(3h + 30min));
  // UTC is local time minus the offset, so 07:08:09 becomes 10:38:09, and the single microsecond
  // must survive.
  EXPECT_EQ(dt.instant(), utc(2024, 3, 5, 10, 38, 9, 1));
  EXPECT_EQ(isoformat(utc_datetime(dt.instant())), "2024-03-05T10:38:09.000001+00:00");
  // A year below 1000 is padded to four digits.
  EXPECT_EQ(isoformat(DateTime{date::local_days(date::year(5) / 1 / 2), std::nullopt}),
            "0005-01-02T00:00:00");
}
