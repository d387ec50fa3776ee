// The host's datetime.strptime: a date text read by a pattern of POSIX conversions, the whole text
// consumed.
//
// Conversions: %Y (4 digits) %y (2 digits; 69-99 in the 1900s, else the 2000s) %m %d %H %I %M %S
// (one or two digits, in range) %f (1 to 6 digits of a second) %j (day of the year) %p (AM/PM, with
// %I) %b %B %a %A (English month and day names, full or abbreviated) %w (weekday 0-6, read and
// checked only) %z (+HHMM, +HH:MM, with optional seconds, or Z) and %%. A run of white space in the
// pattern matches one or more white-space characters; other characters match themselves, ASCII
// case ignored. Fields not given default to 1900-01-01 00:00:00.
//
// Matching follows the host's regular expression: each conversion tries its forms in a fixed
// order and the first way to reach the end of the pattern wins, so text left over after it is an
// error even when another way would have used it all. Faults raise ValueError with the host's
// messages: "time data '...' does not match format '...'", "unconverted data remains: ...",
// "'Q' is a bad directive in format '%Q'", "stray % in format '...'", "day is out of range for
// month" and the other range messages.
#pragma once

#include <string_view>

#include "runtime/time/datetime.hpp"

namespace ornil::rt {

// Naive unless the pattern has %z.
DateTime strptime(std::string_view text, std::string_view format);

}  // namespace ornil::rt
