// The host's int() of a setting: an integer or bool as it is, a number truncated toward zero, a text
// holding a decimal integer (blanks around it, a sign and single "_" between digits allowed).
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/value/value.hpp"

namespace ornil::rt {

// ValueError for a text that holds no integer or a number that is not finite; OverflowError for an
// integer beyond 64 bits, which the host would take; TypeError "<what> must be an integer, got
// <type>" for any other kind of value.
std::int64_t to_integer(const Value& value, std::string_view what);

}  // namespace ornil::rt
