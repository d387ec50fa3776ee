// The current time in a zone named by its IANA name, with a label for people and whether the
// fallback zone had to be used.
//
// A requested name must be spelled exactly as the database spells the zone: one the database
// finds only under another letter case counts as missing (with a warning naming the canonical
// name), and the fallback ("UTC" unless given) is used instead; the fallback is taken in any case.
// When the fallback is missing too the call fails. Names are trimmed first; an absolute or
// non-normalised path ("/etc/x", "a/../b") is refused outright, before any look-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/time/datetime.hpp"
#include "runtime/time/timezone.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::utils::datetime {

struct TimezoneAwareNow {
  ornil::rt::DateTime now;   // the reading in `zone`, with the offset in force there
  ornil::rt::TimeZone zone;  // the zone `now` was taken in
  std::string timezone_label;
  bool used_fallback;
};

// ValueError "timezone must be a non-empty string" (or "fallback_timezone ...") for a name that is
// not text or is blank, checked for both before any look-up; ValueError "Both requested timezone
// '...' and fallback timezone '...' are invalid. Please provide valid IANA timezone names." caused
// by the fallback's ZoneNotFoundError.
TimezoneAwareNow get_timezone_aware_now(const ornil::rt::Value& timezone,
                                        const ornil::rt::Value& fallback_timezone = "UTC");

namespace detail {
std::string normalize_timezone(std::string_view param_name, const ornil::rt::Value& value);
std::pair<ornil::rt::TimeZone, bool> load_timezone_with_case_enforcement(
    const std::string& timezone, const std::string& fallback_timezone);
std::optional<ornil::rt::TimeZone> load_requested_timezone(const std::string& timezone);
std::pair<ornil::rt::TimeZone, bool> load_fallback_timezone(const std::string& timezone,
                                                            const std::string& fallback_timezone);
// The trimmed fallback name after a fallback; else the zone's abbreviation at `now`, or the
// requested name when that is empty.
std::string resolve_timezone_label(const ornil::rt::DateTime& now, const ornil::rt::TimeZone& zone,
                                   const std::string& timezone, const std::string& fallback_timezone,
                                   bool used_fallback);
}  // namespace detail

}  // namespace ornil_agents::utils::datetime
