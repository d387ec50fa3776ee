// Time zones from the system's database (/usr/share/zoneinfo), through the date/tz library.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/value/errors.hpp"

// A declaration needs only the names of the date library's local clock and zone, not <date/date.h>
// (8,000 lines of templates, in every file that names a time): date::local_time<D> is spelled
// std::chrono::time_point<date::local_t, D> here, date::sys_time<D> std::chrono::sys_time<D>. A
// file that computes with dates includes <date/date.h> itself.
namespace date {
struct local_t;
class time_zone;
}  // namespace date

namespace ornil::rt {

// No zone of that name in the database. A KeyError, as in the host, so its text form is the quoted
// message: "'No time zone found with key Mars/Base'".
class ZoneNotFoundError : public KeyError {
 public:
  explicit ZoneNotFoundError(std::string_view name);
  std::string_view type_name() const noexcept override { return "ZoneInfoNotFoundError"; }
};

// What a zone says about one instant.
struct ZoneOffset {
  std::chrono::seconds utc_offset;  // east of UTC is positive
  std::string abbreviation;         // strftime's %Z: "CEST", "EST", "+11", "UTC"
};

class TimeZone {
 public:
  // Exact, case-sensitive name of a zone or link ("Europe/Paris", "UTC", "US/Eastern").
  static TimeZone find(std::string_view name);
  static TimeZone utc();
  // The process's zone, decided afresh on each call: the TZ environment variable when set (a zone
  // name, optionally with a leading ':' or as a path under /usr/share/zoneinfo; an empty or
  // unknown value means UTC, as the C library treats it), otherwise the system's configured zone
  // (/etc/localtime), otherwise UTC.
  static TimeZone local();

  // The name it was found by (a link keeps its own name).
  const std::string& name() const noexcept { return name_; }
  ZoneOffset offset_at(std::chrono::system_clock::time_point instant) const;
  // The wall-clock reading in this zone at an instant.
  std::chrono::time_point<date::local_t, std::chrono::microseconds> to_local(
      std::chrono::sys_time<std::chrono::microseconds> instant) const;

  bool operator==(const TimeZone& o) const noexcept { return name_ == o.name_; }

 private:
  TimeZone(const date::time_zone* zone, std::string name) : zone_(zone), name_(std::move(name)) {}
  const date::time_zone* zone_;
  std::string name_;
};

// The database's own spelling of a zone or link name matched without regard to ASCII case
// ("europe/PARIS" -> "Europe/Paris"); nothing when no name matches.
std::optional<std::string> canonical_zone_name(std::string_view name);

}  // namespace ornil::rt
