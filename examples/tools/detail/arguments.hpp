// Reading a call's integer arguments: a schema's "integer" admits an int and a float without a
// fraction alike, so both come here.
#pragma once

#include <cstdint>

#include "runtime/value/value.hpp"

namespace ornil_agents::examples::tools::detail {

// args[name] as a 64-bit integer: an int, or a float without a fraction inside the 64-bit range.
// TypeError "<name> must be an integer, not <repr>" for anything else, a missing argument included.
std::int64_t integer_argument(const ornil::rt::Map& args, const char* name);

}  // namespace ornil_agents::examples::tools::detail
