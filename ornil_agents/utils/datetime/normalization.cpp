/*
 * Reduces timestamps given as numbers, text or other values to "YYYY-MM-DD", and builds labels,
 * format checks and next-day steps on such dates. normalize_timestamp_to_date picks the path by
 * the value's type, and format_created_updated_label relies on getting either null or text back. A
 * number that cannot be dated becomes null with a warning, but unreadable text comes back trimmed,
 * so a non-null result need not be a date.
 */
#include "ornil_agents/utils/datetime/normalization.hpp"

#include <cmath>
#include <cstdio>

#include <date/date.h>

#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/time/datetime.hpp"
#include "runtime/time/strptime.hpp"
#include "runtime/time/timezone.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::utils::datetime {

namespace rt = ornil::rt;

namespace {

rt::logging::Logger& normalization_logger() {
  static rt::logging::Logger& instance =
      LoggerManager().get_logger("ornil_agents.utils.datetime.normalization");
  return instance;
}

std::string format_date(date::year_month_day ymd) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return std::string(buf, static_cast<size_t>(n));
}

std::string date_part(const rt::DateTime& dt) {
  // The day is taken from the `local` field with no conversion to another zone.
  return format_date(date::year_month_day{date::floor<date::days>(dt.local)});
}

// `from` must not be empty: the search would then match at the same position again and never
// advance.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  for (size_t found; (found = text.find(from, pos)) != std::string_view::npos; pos = found + from.size()) {
    out.append(text.substr(pos, found - pos));
    out.append(to);
  }
  out.append(text.substr(pos));
  return out;
}

// Zero counts as present, so the epoch itself is still dated.
bool present(const rt::Value& v) { return !v.is_null() && !(v.is_text() && v.as_text().empty()); }

// The first instant past 9999-12-31 in UTC, with a day to spare for zones east of it.
constexpr double kLastEpochSecond = 253402300800.0 + 86400.0;

}  // namespace

namespace detail {

rt::Value normalize_numeric_timestamp(const rt::Value& value) {
  double seconds = value.as_double();
  // Checked before the cast, since converting NaN or a double out of range to an integer is
  // undefined. Below this limit the microseconds stay near 2.5e17, well within int64_t.
  if (std::isfinite(seconds) && seconds >= 0 && seconds < kLastEpochSecond) {
    auto micros = static_cast<int64_t>(std::nearbyint(seconds * 1e6));
    date::sys_time<rt::Microseconds> instant{rt::Microseconds(micros)};
    // The day is the one in the process's local zone: 0 gives 1970-01-01 in UTC but 1969-12-31 in
    // a zone west of it.
    date::year_month_day ymd{date::floor<date::days>(rt::TimeZone::local().to_local(instant))};
    // The spare day in the limit lets through instants that already fall in year 10000 locally;
    // they are turned away here.
    if (ymd.year() <= date::year{9999}) return format_date(ymd);
  }
  normalization_logger().warning("Invalid timestamp value: %s", value.str());
  return {};
}

rt::Value normalize_string_timestamp(std::string_view ts) {
  std::string_view trimmed = rt::unicode::strip(ts);
  if (trimmed.empty()) return {};
  std::string iso_candidate =
      trimmed.back() == 'Z' ? replace_all(trimmed, "Z", "+00:00") : std::string(trimmed);
  // The first form that reads the text wins, so the order of ISO_FORMATS matters. An entry without
  // a pattern stands for parse_isoformat.
  for (const auto& pattern : ISO_FORMATS) {
    try {
      rt::DateTime parsed = pattern ? rt::strptime(trimmed, *pattern) : rt::parse_isoformat(iso_candidate);
      return date_part(parsed);
    } catch (const rt::ValueError&) {
      // The next form may read it.
    }
  }
  return std::string(trimmed);
}

}  // namespace detail

rt::Value normalize_timestamp_to_date(const rt::Value& value) {
  if (!present(value)) return {};
  if (value.is_number()) return detail::normalize_numeric_timestamp(value);
  if (value.is_text()) return detail::normalize_string_timestamp(value.as_text());
  return value.str();
}

std::optional<std::string> format_created_updated_label(const rt::Value& created_at,
                                                        const rt::Value& updated_at) {
  rt::Value created = normalize_timestamp_to_date(created_at);
  rt::Value updated = normalize_timestamp_to_date(updated_at);
  // Tested again after normalizing, because an input that was present, such as -1 or a blank
  // string, may have become null.
  bool has_created = present(created);
  bool has_updated = present(updated);
  if (has_created && has_updated) {
    // The normalized dates are compared, so two times on one day give a single date; otherwise the
    // label reads like "2024-05-01 (updated 2024-05-03)".
    if (created.as_text() == updated.as_text()) return created.as_text();
    return created.as_text() + " (updated " + updated.as_text() + ")";
  }
  if (has_created) return created.as_text();
  if (has_updated) return "updated " + updated.as_text();
  return std::nullopt;
}

bool is_valid_date_string(const rt::Value& date_str, const rt::Value& fmt) {
  // Unusable arguments throw, while a date that does not match returns false. The format is
  // checked before the blank-date test, so a bad format throws even for a blank date.
  if (!date_str.is_text()) throw rt::ValueError("date_str must be a string, got " + date_str.type_name());
  if (!fmt.is_null() && !fmt.is_text()) throw rt::TypeError("fmt must be a string, got " + fmt.type_name());
  if (fmt.is_null() || rt::unicode::strip(fmt.as_text()).empty())
    throw rt::ValueError("Format string cannot be empty");
  std::string_view trimmed = rt::unicode::strip(date_str.as_text());
  if (trimmed.empty()) return false;
  try {
    rt::strptime(trimmed, fmt.as_text());
    return true;
  } catch (const rt::ValueError& e) {
    normalization_logger().debug("Date string '%s' does not match format '%s': %s", date_str.as_text(),
                                 fmt.as_text(), std::string(e.what()));
    return false;
  }
}

std::string next_day_iso(std::string_view date_str) {
  rt::DateTime parsed;
  try {
    parsed = rt::strptime(rt::unicode::strip(date_str), "%Y-%m-%d");
  } catch (const rt::ValueError&) {
    throw rt::ValueError("Invalid date string '" + std::string(date_str) + "'. Expected YYYY-MM-DD.",
                         std::current_exception());
  }
  // Adding a whole calendar day involves no time zone or clock change: "2024-02-28" gives
  // "2024-02-29", and "2023-12-31" gives "2024-01-01".
  date::sys_days next =
      date::sys_days(date::floor<date::days>(parsed.local).time_since_epoch()) + date::days(1);
  date::year_month_day ymd{next};
  // Reached with "9999-12-31", whose next day has no four-digit year.
  if (ymd.year() > date::year{9999}) throw rt::OverflowError("date value out of range");
  return format_date(ymd);
}

}  // namespace ornil_agents::utils::datetime
