/*
 * Zones are looked up in the date library's database, and each TimeZone pairs the zone pointer
 * found there with the name it was asked by. Exact lookups go through one helper that turns the
 * library's exception into null, so each caller picks its own answer: an error or a fall back to
 * UTC. Matching without regard to case uses a separate index, built on first use.
 */
#include "runtime/time/timezone.hpp"

#include <date/tz.h>

#include <cstdlib>
#include <unordered_map>

#include "runtime/text/utf8.hpp"

namespace ornil::rt {
namespace {

const date::time_zone* locate(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Lower-cased name -> the database's spelling, built once. With the system database, links
// (US/Eastern) are listed among the zones.
const std::unordered_map<std::string, std::string>& name_index() {
  // Initialised on the first call and only read afterwards; a failure to load the database reaches
  // the caller.
  static const auto index = [] {
    std::unordered_map<std::string, std::string> m;
    const date::tzdb& db = date::get_tzdb();
    for (const auto& z : db.zones) m.emplace(ascii_lower(z.name()), z.name());
    return m;
  }();
  return index;
}

}  // namespace

ZoneNotFoundError::ZoneNotFoundError(std::string_view name)
    : KeyError("No time zone found with key " + std::string(name)) {}

TimeZone TimeZone::find(std::string_view name) {
  const date::time_zone* zone = locate(name);
  if (!zone) throw ZoneNotFoundError(name);
  return TimeZone(zone, std::string(name));
}

// Throws ZoneNotFoundError if the database has no UTC entry, so local() can fail that way too.
TimeZone TimeZone::utc() { return find("UTC"); }

TimeZone TimeZone::local() {
  if (const char* tz = std::getenv("TZ")) {
    std::string_view name(tz);
    // The colon goes first, since the directory is matched only at the front:
    // ":/usr/share/zoneinfo/Europe/Paris" becomes "Europe/Paris".
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    constexpr std::string_view kZoneDir = "/usr/share/zoneinfo/";
    if (name.substr(0, kZoneDir.size()) == kZoneDir) name.remove_prefix(kZoneDir.size());
    if (const date::time_zone* zone = locate(name)) return TimeZone(zone, std::string(name));
    return utc();
  }
  try {
    const date::time_zone* zone = date::current_zone();
    return TimeZone(zone, std::string(zone->name()));
  } catch (const std::runtime_error&) {
    return utc();
  }
}

ZoneOffset TimeZone::offset_at(std::chrono::system_clock::time_point instant) const {
  date::sys_info info = zone_->get_info(instant);
  // The offset already includes daylight saving: Paris in summer gives 7200 seconds and "CEST".
  return {info.offset, info.abbrev};
}

date::local_time<std::chrono::microseconds> TimeZone::to_local(
    date::sys_time<std::chrono::microseconds> instant) const {
  return zone_->to_local(instant);
}

std::optional<std::string> canonical_zone_name(std::string_view name) {
  const auto& index = name_index();
  auto it = index.find(ascii_lower(name));
  if (it == index.end()) return std::nullopt;
  return it->second;
}

}  // namespace ornil::rt
