/*
 * Makes DateTime values from instants and the current clock, and carries them to and from ISO 8601
 * text. A DateTime pairs local fields with an optional UTC offset; without one it is naive, and
 * instant() refuses it. The parser reads the text left to right through one shared position and
 * checks the date and time ranges only afterwards, so malformed text is reported before a field
 * out of range.
 */
#include "runtime/time/datetime.hpp"

#include <cstdio>

#include <date/date.h>

#include "runtime/time/clock.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/text_form.hpp"

namespace ornil::rt {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Reads exactly n ASCII digits at text[pos], advancing pos; nothing when they are not all there.
std::optional<int> digits(std::string_view text, size_t& pos, size_t n) {
  if (pos + n > text.size()) return std::nullopt;
  int v = 0;
  for (size_t k = 0; k < n; ++k) {
    char c = text[pos + k];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  pos += n;
  return v;
}

[[noreturn]] void invalid(std::string_view text) {
  throw ValueError("Invalid isoformat string: " + repr_text(text));
}

void check_range(int v, int lo, int hi, const char* what) {
  if (v < lo || v > hi) {
    throw ValueError(std::string(what) + " must be in " + std::to_string(lo) + ".." + std::to_string(hi));
  }
}

}  // namespace

// The offset is local time minus UTC, so it is subtracted: 12:00 at +02:00 is the instant 10:00
// UTC.
date::sys_time<Microseconds> DateTime::instant() const {
  if (!utc_offset) throw ValueError("a naive datetime does not name an instant");
  return date::sys_time<Microseconds>(local.time_since_epoch() - *utc_offset);
}

DateTime utc_datetime(date::sys_time<Microseconds> instant) {
  return {date::local_time<Microseconds>(instant.time_since_epoch()), seconds(0)};
}

DateTime zoned_datetime(date::sys_time<Microseconds> instant, const TimeZone& zone) {
  return {zone.to_local(instant), zone.offset_at(instant).utc_offset};
}

DateTime utc_now() { return utc_datetime(date::floor<Microseconds>(clock::now())); }

// The offset is left empty, so the result is naive and instant() throws on it.
DateTime local_now() {
  return {TimeZone::local().to_local(date::floor<Microseconds>(clock::now())), std::nullopt};
}

namespace {

// Writes v as exactly `width` decimal digits (v below 10^width).
char* put_digits(char* p, long long v, int width) {
  // Filling from the right pads with zeros by itself: 7 at width 2 writes '7', then '0' before it.
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + width;
}

}  // namespace

// Formatted by hand: every stored task status carries a timestamp, and snprintf cost more than the
// rest of writing the status.
std::string isoformat(const DateTime& dt) {
  // Flooring keeps the time of day from going negative before 1970: one microsecond before the
  // epoch is day -1 at 23:59:59.999999.
  auto day = date::floor<date::days>(dt.local);
  date::year_month_day ymd{day};
  date::hh_mm_ss<Microseconds> tod{dt.local - day};
  char buf[48];
  char* p = buf;
  // Four digits for the years a datetime normally holds; others as printf writes them.
  if (int year = static_cast<int>(ymd.year()); year >= 0 && year <= 9999)
    p = put_digits(p, year, 4);
  else
    p += std::snprintf(p, 16, "%04d", year);
  *p++ = '-';
  p = put_digits(p, static_cast<unsigned>(ymd.month()), 2);
  *p++ = '-';
  p = put_digits(p, static_cast<unsigned>(ymd.day()), 2);
  *p++ = 'T';
  p = put_digits(p, tod.hours().count(), 2);
  *p++ = ':';
  p = put_digits(p, tod.minutes().count(), 2);
  *p++ = ':';
  p = put_digits(p, tod.seconds().count(), 2);
  // A zero fraction is left out; any other takes six digits, so 5000 microseconds give .005000.
  if (auto us = tod.subseconds().count(); us != 0) {
    *p++ = '.';
    p = put_digits(p, us, 6);
  }
  if (dt.utc_offset) {
    auto total = dt.utc_offset->count();
    *p++ = total < 0 ? '-' : '+';
    // The sign is already written, so the parts come from a positive total: -19800 gives 5 hours
    // and 330 % 60 = 30 minutes, hence -05:30.
    if (total < 0) total = -total;
    p = put_digits(p, total / 3600, 2);
    *p++ = ':';
    p = put_digits(p, total / 60 % 60, 2);
    if (total % 60 != 0) {
      *p++ = ':';
      p = put_digits(p, total % 60, 2);
    }
  }
  return std::string(buf, p);
}

DateTime parse_isoformat(std::string_view text) {
  size_t pos = 0;
  auto need = [&](std::optional<int> v) {
    if (!v) invalid(text);
    return *v;
  };
  int year = need(digits(text, pos, 4));
  // The first hyphen decides for the second: 2024-01-15 and 20240115 pass, 2024-0115 and 202401-15
  // do not.
  bool extended = pos < text.size() && text[pos] == '-';
  if (extended) ++pos;
  int month = need(digits(text, pos, 2));
  if (extended && (pos >= text.size() || text[pos++] != '-')) invalid(text);
  int day = need(digits(text, pos, 2));

  int hour = 0, minute = 0, second = 0, micro = 0;
  // Stays empty when the text has neither Z nor an offset, which makes the result naive. A date
  // alone gives midnight.
  std::optional<seconds> offset;
  if (pos < text.size()) {
    if (text[pos] != 'T' && text[pos] != ' ') invalid(text);
    ++pos;
    hour = need(digits(text, pos, 2));
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      minute = need(digits(text, pos, 2));
      if (pos < text.size() && text[pos] == ':') {
        ++pos;
        second = need(digits(text, pos, 2));
        if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
          ++pos;
          size_t start = pos;
          // The first digit counts 100000 microseconds: .05 adds 0 * 100000 and 5 * 10000, which
          // is 50000.
          int scale = 100000;
          for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, scale /= 10) {
            micro += (text[pos] - '0') * scale;  // scale reaches 0 past the sixth digit
          }
          if (pos == start) invalid(text);
        }
      }
    }
    if (pos < text.size()) {
      char sign = text[pos++];
      if (sign == 'Z') {
        offset = seconds(0);
      } else if (sign == '+' || sign == '-') {
        int oh = need(digits(text, pos, 2)), om = 0, os = 0;
        // +05, +0530, +05:30 and +05:30:15 are all read. Seconds need the colons: +053015 leaves
        // 15 over and fails the check for leftover text.
        if (pos < text.size() && text[pos] == ':') {
          ++pos;
          om = need(digits(text, pos, 2));
          if (pos < text.size() && text[pos] == ':') {
            ++pos;
            os = need(digits(text, pos, 2));
          }
        } else if (pos < text.size()) {
          om = need(digits(text, pos, 2));
        }
        if (oh > 23 || om > 59 || os > 59) invalid(text);
        seconds total = hours(oh) + minutes(om) + seconds(os);
        // The sign covers the whole sum: -05:30 is -19800 seconds, not -5 hours plus 30 minutes.
        offset = sign == '-' ? -total : total;
      } else {
        invalid(text);
      }
      if (pos != text.size()) invalid(text);
    }
  }

  if (year < 1) throw ValueError("year " + std::to_string(year) + " is out of range");
  // The month is checked first to get its own message; after that ymd.ok() can fail only on the
  // day, as for 2023-02-29.
  check_range(month, 1, 12, "month");
  date::year_month_day ymd{date::year(year), date::month(static_cast<unsigned>(month)),
                           date::day(static_cast<unsigned>(day))};
  if (!ymd.ok()) throw ValueError("day is out of range for month");
  check_range(hour, 0, 23, "hour");
  check_range(minute, 0, 59, "minute");
  check_range(second, 0, 59, "second");
  auto local = date::local_days(ymd) + hours(hour) + minutes(minute) + seconds(second) + Microseconds(micro);
  return {local, offset};
}

}  // namespace ornil::rt
