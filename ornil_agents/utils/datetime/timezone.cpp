/*
 * Reads the clock in a zone chosen by name and labels the reading. Both names are trimmed and
 * checked first; then the requested zone is looked up, and the fallback only when that look-up
 * yields nothing. The two look-ups end differently: a missing requested zone becomes a warning and
 * an empty optional, a missing fallback becomes a ValueError. A malformed key raises its own
 * ValueError, which neither handler catches, so it ends the call even when the fallback is good.
 */
#include "ornil_agents/utils/datetime/timezone.hpp"

#include <date/date.h>

#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/time/clock.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::utils::datetime {

namespace rt = ornil::rt;

namespace {

rt::logging::Logger& timezone_logger() {
  static rt::logging::Logger& instance = LoggerManager().get_logger("ornil_agents.utils.datetime.timezone");
  return instance;
}

// Names are keys into the database, never paths: refuse what would climb out of it.
void check_zone_key(const std::string& name) {
  // front() needs a non-empty name; on the path from get_timezone_aware_now, normalize_timezone
  // has already refused blank ones.
  if (name.front() == '/') throw rt::ValueError("Time zone keys may not be absolute paths, got: " + name);
  size_t start = 0;
  while (true) {
    size_t slash = name.find('/', start);
    std::string_view part =
        std::string_view(name).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // An empty part covers a doubled slash and a trailing one: "Europe/" gives "Europe" and then
    // "", and is refused on the second pass.
    if (part.empty() || part == "." || part == "..")
      throw rt::ValueError("Time zone keys must be normalized relative paths, got: " + name);
    // Tested after the check above, so the last part, or a name without any slash, is checked too.
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
}

// A zone found by the database: the zone and the database's own spelling of its name. The
// database matches names without regard to letter case, as on a case-insensitive file system;
// ZoneNotFoundError when no name matches at all.
struct FoundZone {
  rt::TimeZone zone;
  std::string canonical_key;
};

// The key check comes before the database is asked. The canonical spelling is returned with the
// zone so that load_requested_timezone can compare it with what the caller wrote.
FoundZone look_up(const std::string& name) {
  check_zone_key(name);
  std::optional<std::string> canonical = rt::canonical_zone_name(name);
  if (!canonical) throw rt::ZoneNotFoundError(name);
  return {rt::TimeZone::find(*canonical), *canonical};
}

// Changes only the ASCII letters A to Z, whatever the locale; other bytes stay as they are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

namespace detail {

std::string normalize_timezone(std::string_view param_name, const rt::Value& value) {
  // A value that is not text is treated as blank, so both cases end in the same error.
  std::string_view trimmed = value.is_text() ? rt::unicode::strip(value.as_text()) : std::string_view();
  if (trimmed.empty()) throw rt::ValueError(std::string(param_name) + " must be a non-empty string");
  return std::string(trimmed);
}

std::optional<rt::TimeZone> load_requested_timezone(const std::string& timezone) {
  std::optional<FoundZone> found;
  try {
    // Only ZoneNotFoundError leads to the fallback; the ValueError of check_zone_key passes
    // through to the caller.
    found = look_up(timezone);
  } catch (const rt::ZoneNotFoundError&) {
    timezone_logger().warning("Timezone '%s' was not found", timezone);
    return std::nullopt;
  }
  const std::string& canonical = found->canonical_key;
  // Refuses only a difference of letter case: "europe/paris" against "Europe/Paris" counts as
  // missing, while a canonical key that differed in more than case would be accepted.
  if (!canonical.empty() && ascii_lower(canonical) == ascii_lower(timezone) && canonical != timezone) {
    timezone_logger().warning(
        "Timezone '%s' resolved to canonical key '%s'; case-sensitive handling requires an exact match",
        timezone, canonical);
    return std::nullopt;
  }
  timezone_logger().debug("Successfully loaded timezone: %s", timezone);
  return found->zone;
}

std::pair<rt::TimeZone, bool> load_fallback_timezone(const std::string& timezone,
                                                     const std::string& fallback_timezone) {
  try {
    // The canonical key is not compared here, so a fallback of "utc" is accepted where the same
    // requested name would not be.
    FoundZone found = look_up(fallback_timezone);
    timezone_logger().debug("Successfully loaded fallback timezone: %s", fallback_timezone);
    return {found.zone, true};
  } catch (const rt::ZoneNotFoundError&) {
    std::string message = "Both requested timezone '" + timezone + "' and fallback timezone '" +
                          fallback_timezone + "' are invalid. Please provide valid IANA timezone names.";
    // Passed as an argument, not as the format, because the names inside it may contain percent
    // signs.
    timezone_logger().error("%s", message);
    throw rt::ValueError(message, std::current_exception());
  }
}

std::pair<rt::TimeZone, bool> load_timezone_with_case_enforcement(const std::string& timezone,
                                                                  const std::string& fallback_timezone) {
  if (std::optional<rt::TimeZone> zone = load_requested_timezone(timezone)) return {*zone, false};
  timezone_logger().warning("Timezone '%s' unavailable, attempting fallback to '%s'", timezone,
                            fallback_timezone);
  return load_fallback_timezone(timezone, fallback_timezone);
}

std::string resolve_timezone_label(const rt::DateTime& now, const rt::TimeZone& zone,
                                   const std::string& timezone, const std::string& fallback_timezone,
                                   bool used_fallback) {
  // This is the caller's spelling, not the canonical key: a fallback given as "utc" is labelled
  // "utc".
  if (used_fallback) return fallback_timezone;
  // The abbreviation depends on the instant: Europe/Paris gives "CEST" in July and "CET" in
  // January.
  std::string abbreviation = zone.offset_at(now.instant()).abbreviation;
  return abbreviation.empty() ? timezone : abbreviation;
}

}  // namespace detail

TimezoneAwareNow get_timezone_aware_now(const rt::Value& timezone, const rt::Value& fallback_timezone) {
  std::string requested = detail::normalize_timezone("timezone", timezone);
  // Checked even when the requested zone would be found, so a blank fallback always fails the
  // call.
  std::string fallback = detail::normalize_timezone("fallback_timezone", fallback_timezone);
  auto [zone, used_fallback] = detail::load_timezone_with_case_enforcement(requested, fallback);
  // The clock is read after the zone is settled, so look-up time does not age the reading.
  // Flooring to microseconds never puts it ahead of the clock.
  rt::DateTime now = rt::zoned_datetime(date::floor<rt::Microseconds>(rt::clock::now()), zone);
  std::string label = detail::resolve_timezone_label(now, zone, requested, fallback, used_fallback);
  return {now, zone, std::move(label), used_fallback};
}

}  // namespace ornil_agents::utils::datetime
