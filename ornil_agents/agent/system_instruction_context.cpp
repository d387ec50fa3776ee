#include "ornil_agents/agent/system_instruction_context.hpp"

#include <cstdio>

#include "ornil_agents/utils/datetime/timezone.hpp"

namespace ornil_agents::agent {

std::string get_current_date_context(const ornil::rt::Value& timezone) {
  utils::datetime::TimezoneAwareNow current = utils::datetime::get_timezone_aware_now(timezone);
  std::string display_timezone = current.used_fallback ? "UTC" : current.timezone_label;
  date::year_month_day ymd{date::floor<date::days>(current.now.local)};
  char current_date[16];
  std::snprintf(current_date, sizeof current_date, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return "Very important: The user's timezone is " + display_timezone + ". The current date is " + current_date +
         "\n\nAny dates before this are in the past, and any dates after this are in the future. When the user asks "
         "for the 'latest', 'most recent', 'today's', etc. don't assume\nyour knowledge is up to date.";
}

}  // namespace ornil_agents::agent
