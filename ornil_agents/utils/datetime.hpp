// The date utilities package: normalize_timestamp_to_date, format_created_updated_label,
// is_valid_date_string, next_day_iso and get_timezone_aware_now.
#pragma once

#include "ornil_agents/utils/datetime/normalization.hpp"
#include "ornil_agents/utils/datetime/timezone.hpp"
