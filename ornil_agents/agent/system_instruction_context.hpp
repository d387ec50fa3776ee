// The current-date paragraph that agents put before their instructions: the user's time zone and
// today's date there, and a warning that the model's own knowledge may be out of date.
#pragma once

#include <string>

#include "ornil_agents/utils/constants.hpp"
#include "runtime/value/enums.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::agent {

using utils::DefaultTimezone;

// Four lines: "Very important: The user's timezone is {zone}. The current date is {YYYY-MM-DD}", an
// empty line, and the fixed two-line warning (no full stop after the date, no line break at the
// end). The zone is named by its abbreviation now, or "UTC" when the zone is unknown or known only
// under another letter case. ValueError for a blank or non-text zone name.
std::string get_current_date_context(
    const ornil::rt::Value& timezone = ornil::rt::to_value(DefaultTimezone::JAKARTA));

}  // namespace ornil_agents::agent
