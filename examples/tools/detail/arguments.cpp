#include "examples/tools/detail/arguments.hpp"

#include <cmath>
#include <string>

#include "runtime/value/errors.hpp"

namespace ornil_agents::examples::tools::detail {

std::int64_t integer_argument(const ornil::rt::Map& args, const char* name) {
  const ornil::rt::Value value = args.get(name);
  if (value.is_int()) return value.as_int();
  if (value.is_double()) {
    const double d = value.as_double();
    // 2^63 is exact as a double; every integral double below it and at or above -2^63 fits.
    if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
      return static_cast<std::int64_t>(d);
  }
  throw ornil::rt::TypeError(std::string(name) + " must be an integer, not " + value.repr());
}

}  // namespace ornil_agents::examples::tools::detail
