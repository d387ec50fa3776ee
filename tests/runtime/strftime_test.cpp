// strftime of datetime.hpp, against the host's datetime.strftime on glibc in the C locale.
#include <date/date.h>
#include <gtest/gtest.h>

#include <locale.h>

#include <string>

#include "runtime/time/datetime.hpp"
#include "runtime/value/errors.hpp"

using namespace ornil::rt;

namespace {

// Adds the parts to the day without a range check, so an hour of 25 would fall on the next day.
// The empty offset is what makes the reading naive.
DateTime naive(int y, unsigned m, unsigned d, int hh, int mm, int ss, int us = 0) {
  return {date::local_days(date::year(y) / m / d) + std::chrono::hours(hh) + std::chrono::minutes(mm) +
              std::chrono::seconds(ss) + Microseconds(us),
          std::nullopt};
}

// Attaches the offset without shifting the clock reading. The argument is a copy, so the caller's
// value stays naive.
DateTime with_offset(DateTime dt, std::chrono::seconds offset) {
  dt.utc_offset = offset;
  return dt;
}

}  // namespace

// Both readings show the same clock time, so they differ only in offset and in microseconds, which
// are 120 and 0. May 15 is day 31+29+31+30+15 = 136 of the leap year. "%%%Z" is read from the left
// as "%%" and then "%Z", so the naive reading leaves a lone percent sign.
TEST(StrftimeTest, DirectivesOfNaiveAndAwareReadings) {
  using namespace std::chrono_literals;
  const DateTime n = naive(2024, 5, 15, 17, 30, 9, 120);
  const DateTime a = with_offset(naive(2024, 5, 15, 17, 30, 9), 5h + 30min);
  struct Case {
    const char* format;
    const char* naive;
    const char* aware;
  };
  const Case cases[] = {
      {"%m/%d/%y %H:%M:%S", "05/15/24 17:30:09", "05/15/24 17:30:09"},
      {"%Y", "2024", "2024"},
      {"no codes", "no codes", "no codes"},
      {"", "", ""},
      {"%Z", "", "UTC+05:30"},
      {"%z", "", "+0530"},
      {"%:z", "", "+05:30"},
      {"%%Z", "%Z", "%Z"},
      {"%%%Z", "%", "%UTC+05:30"},
      {"%A %a %B %b", "Wednesday Wed May May", "Wednesday Wed May May"},
      {"%j %W %U", "136 20 19", "136 20 19"},
      {"%c", "Wed May 15 17:30:09 2024", "Wed May 15 17:30:09 2024"},
      {"%x", "05/15/24", "05/15/24"},
      {"%X", "17:30:09", "17:30:09"},
      {"%f", "000120", "000000"},
      {"%-d %e", "15 15", "15 15"},
      {"%10Y", "0000002024", "0000002024"},
      {"%Ey %Od", "24 15", "24 15"},
      {"%p %I", "PM 05", "PM 05"},
      {"%Q", "%Q", "%Q"},  // unknown to the C library: as written
      {"%", "%", "%"},     // a lone "%" at the end
      {"50%", "50%", "50%"},
      {"%-", "%-", "%-"},
      {"π %H", "π 17", "π 17"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strftime(n, c.format), c.naive) << c.format;
    EXPECT_EQ(strftime(a, c.format), c.aware) << c.format;
  }
}

TEST(StrftimeTest, OffsetsOfZeroAndWithSeconds) {
  using namespace std::chrono_literals;
  const DateTime utc = with_offset(naive(2024, 1, 1, 0, 0, 0), 0s);
  // The sign covers the whole offset: minus 3 hours and 15 seconds is -03:00:15. Seconds appear
  // only when they are not zero.
  const DateTime odd = with_offset(naive(2024, 1, 1, 0, 0, 0), -(3h + 15s));
  EXPECT_EQ(strftime(utc, "%z %Z"), "+0000 UTC");
  EXPECT_EQ(strftime(odd, "%z %Z"), "-030015 UTC-03:00:15");
}

TEST(StrftimeTest, NamesStayInTheCLocaleWhateverTheProcessSets) {
  // A null locale only queries. The returned text may be overwritten by the next setlocale call,
  // so it is copied before the locale changes.
  const char* saved = ::setlocale(LC_TIME, nullptr);
  const std::string before = saved ? saved : "C";
  // Any installed locale other than C would do; when none is, the check is of the C locale alone.
  ::setlocale(LC_TIME, "C.UTF-8");
  // A failed EXPECT carries on, so the locale is restored for later tests in any case.
  EXPECT_EQ(strftime(naive(2024, 5, 15, 17, 30, 9), "%A %B %c"), "Wednesday May Wed May 15 17:30:09 2024");
  ::setlocale(LC_TIME, before.c_str());
}

// The bound applies to the output: each "%c" gives 24 bytes here, so a format of 200,000 bytes
// would expand to 2,400,000. The twenty-digit width does not fit a 64-bit integer and must still
// end in ValueError. The bound itself is allowed; one byte more is not.
TEST(StrftimeTest, ResultIsBoundedSoAHugeFormatIsAValueError) {
  const DateTime n = naive(2024, 5, 15, 17, 30, 9);
  std::string many_c;
  for (int i = 0; i < 100000; ++i) many_c += "%c";
  EXPECT_THROW(strftime(n, many_c), ValueError);
  EXPECT_THROW(strftime(n, "%99999999999999999999Y"), ValueError);  // a width past the bound
  EXPECT_THROW(strftime(n, std::string(STRFTIME_MAX_BYTES + 1, 'x')), ValueError);
  EXPECT_EQ(strftime(n, std::string(STRFTIME_MAX_BYTES, 'x')).size(), STRFTIME_MAX_BYTES);
}
