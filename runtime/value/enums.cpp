#include "runtime/value/enums.hpp"

namespace ornil::rt::detail {

void throw_not_a_member(const Value& given, std::string_view enum_name) {
  throw ValueError(given.repr() + " is not a valid " + std::string(enum_name));
}

}  // namespace ornil::rt::detail
