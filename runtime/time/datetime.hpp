// Dates with times, naive or with a UTC offset, in the host's ISO 8601 text forms.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/time/timezone.hpp"

namespace ornil::rt {

using Microseconds = std::chrono::microseconds;

// A wall-clock reading to the microsecond, with the UTC offset it was read at when known (an
// "aware" datetime) or without one ("naive"). Years 1 to 9999.
struct DateTime {
  std::chrono::time_point<date::local_t, Microseconds> local;
  std::optional<std::chrono::seconds> utc_offset;

  bool aware() const noexcept { return utc_offset.has_value(); }
  // The instant an aware datetime stands for; ValueError for a naive one.
  std::chrono::sys_time<Microseconds> instant() const;

  bool operator==(const DateTime&) const = default;
};

// Aware datetimes of an instant: in UTC (offset +00:00), and as read in a zone.
DateTime utc_datetime(std::chrono::sys_time<Microseconds> instant);
DateTime zoned_datetime(std::chrono::sys_time<Microseconds> instant, const TimeZone& zone);

// Now, from clock::now() truncated to the microsecond: aware in UTC, and naive in the process's
// zone (TimeZone::local()).
DateTime utc_now();
DateTime local_now();

// The host's isoformat(): "YYYY-MM-DDTHH:MM:SS", then ".ffffff" only when the microseconds are not
// zero, then for an aware datetime "+HH:MM" (with ":SS" when the offset has seconds); "+00:00" for
// UTC.
std::string isoformat(const DateTime& dt);

// A subset of the host's fromisoformat():
//   date      YYYY-MM-DD or YYYYMMDD
//   then optionally 'T' or ' ' and a time:
//   time      HH, HH:MM, HH:MM:SS or HH:MM:SS followed by '.' or ',' and 1 or more digits (past
//             the sixth they are dropped)
//   offset    optionally after the time: 'Z', +HH, +HHMM, +HH:MM or +HH:MM:SS (or '-')
// Week dates, ordinal dates, basic-format times, other separators and fractional offsets are not
// read. Faults raise ValueError: "Invalid isoformat string: '...'" for the form, the host's range
// messages ("month must be in 1..12", "day is out of range for month", "hour must be in 0..23",
// ...) for fields out of range.
DateTime parse_isoformat(std::string_view text);

// The host's datetime.strftime(): each "%" directive replaced by its field as the C library's
// strftime writes it in the C locale (whatever locale the process has set), every other character
// copied. Beside the C library's directives: "%f" the microseconds as six digits, and the offset
// directives "%z" ("+HHMM", with seconds when the offset has them), "%:z" ("+HH:MM") and "%Z" ("UTC"
// for a zero offset, else "UTC+HH:MM"), all three empty for a naive datetime; "%%" is one "%". A
// directive the C library does not know, and a "%" that ends the format, come out as written. The
// empty format gives the empty text. ValueError once the result would pass STRFTIME_MAX_BYTES.
inline constexpr std::size_t STRFTIME_MAX_BYTES = 64 * 1024;
std::string strftime(const DateTime& dt, std::string_view format);

}  // namespace ornil::rt
