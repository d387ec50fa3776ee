// Dates for the memory features: timestamps of many forms to a calendar date "YYYY-MM-DD", the
// created/updated label of a recalled memory, checking a date text against a pattern, and the day
// after a date (an inclusive end date made an exclusive bound).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/value/value.hpp"

namespace ornil_agents::utils::datetime {

inline constexpr std::string_view DEFAULT_DATE_FORMAT = "%Y-%m-%d";
inline constexpr std::string_view DATETIME_FORMAT = "%Y-%m-%d %H:%M:%S";
// The parse attempts for text, in order: nullopt is the ISO 8601 parser, the rest are patterns.
inline constexpr std::array<std::optional<std::string_view>, 7> ISO_FORMATS = {
    std::nullopt,           "%Y-%m-%d %H:%M:%S",     "%Y-%m-%d", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%dT%H:%M:%S%z",
    "%Y-%m-%dT%H:%M:%S.%f", "%Y-%m-%dT%H:%M:%S.%f%z"};

// Null or "" give null; a number (bool included) is epoch seconds, read as a date in the machine's
// local zone (null, with a warning, when negative or out of range); text is parsed by ISO_FORMATS
// and gives the date as written (an offset does not move it), or the trimmed text when nothing
// parses; any other value gives its text form. Never raises.
ornil::rt::Value normalize_timestamp_to_date(const ornil::rt::Value& value);

// "created", "created (updated updated)", "updated updated", or nothing when neither is there.
// Equal texts give the single date.
std::optional<std::string> format_created_updated_label(const ornil::rt::Value& created_at,
                                                        const ornil::rt::Value& updated_at);

// Whether the trimmed date text matches the pattern (see runtime/time/strptime.hpp). ValueError
// "date_str must be a string, got <type>" for a date that is not text, "Format string cannot be
// empty" for a null or blank pattern; a blank date is false.
bool is_valid_date_string(const ornil::rt::Value& date_str,
                          const ornil::rt::Value& fmt = ornil::rt::Value(DEFAULT_DATE_FORMAT));

// The day after a "%Y-%m-%d" date (trimmed first). ValueError "Invalid date string '<date_str>'.
// Expected YYYY-MM-DD." caused by the parse failure; OverflowError after 9999-12-31.
std::string next_day_iso(std::string_view date_str);

namespace detail {
ornil::rt::Value normalize_numeric_timestamp(const ornil::rt::Value& value);
ornil::rt::Value normalize_string_timestamp(std::string_view ts);
}  // namespace detail

}  // namespace ornil_agents::utils::datetime
