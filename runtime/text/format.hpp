// The host language's %-formatting ("%s took %.2f s" % args), as log messages use it.
//
// Conversions: %s (str), %r (repr), %d %i (integers; bool counts as 0/1, a float is truncated
// toward zero), %x %X (integers and bools only), %f %F (any number), and %%. Flags '-' (left-justify),
// '0' (zero-pad numbers), '+', ' ' and '#' (0x prefix); a width and a precision (".N": digits for
// %f, at least N digits for %d, at most N characters for %s). Widths count code points. A '*'
// width is not supported.
//
// Faults raise as the host does: TypeError "not enough arguments for format string", "not all
// arguments converted during string formatting", "%d format: a real number is required, not str",
// "format requires a mapping"; ValueError "unsupported format character 'q' (0x71) at index 1",
// "incomplete format"; KeyError for a missing %(name).
#pragma once

#include <string>
#include <string_view>

#include "runtime/value/value.hpp"

namespace ornil::rt {

// fmt % tuple(args): every argument must be used; %(name)s is refused.
std::string percent_format(std::string_view fmt, const List& args);

// fmt % mapping: each conversion names its key, as in "%(user)s"; keys left unused are fine.
std::string percent_format(std::string_view fmt, const Map& args);

}  // namespace ornil::rt
