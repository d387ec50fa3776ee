/*
 * Builds the date paragraph from one reading of the clock in the given time zone.
 */
#include "ornil_agents/agent/system_instruction_context.hpp"

#include "ornil_agents/utils/datetime/timezone.hpp"
#include "runtime/time/datetime.hpp"

namespace ornil_agents::agent {

std::string get_current_date_context(const ornil::rt::Value& timezone) {
  utils::datetime::TimezoneAwareNow current = utils::datetime::get_timezone_aware_now(timezone);
  // After a fallback the label would not match the clock, so the text names UTC instead.
  std::string display_timezone = current.used_fallback ? "UTC" : current.timezone_label;
  // The first ten characters of the ISO form are the date: 2025-05-09T14:30:00 gives 2025-05-09.
  const std::string current_date = ornil::rt::isoformat(current.now).substr(0, 10);  // YYYY-MM-DD
  return "Very important: The user's timezone is " + display_timezone + ". The current date is " +
         current_date +
         "\n\nAny dates before this are in the past, and any dates after this are in the future. When the "
         "user asks "
         "for the 'latest', 'most recent', 'today's', etc. don't assume\nyour knowledge is up to date.";
}

}  // namespace ornil_agents::agent
