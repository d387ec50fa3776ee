// Constants used across the library, kept in one place so that they are not repeated.
#pragma once

#include "runtime/value/enums.hpp"

namespace ornil_agents::utils {

// Default time zones, as IANA names; a member is its text wherever a zone name is expected.
ORNIL_STRING_ENUM(DefaultTimezone, (JAKARTA, "Asia/Jakarta"));

}  // namespace ornil_agents::utils
