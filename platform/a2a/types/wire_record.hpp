// The base of every A2A protocol object: a validated record whose field names are the wire's camelCase
// keys, with the JSON form the protocol gives it.
//
// Optional fields are std::optional and are left out of the JSON form while empty. Keys a record does
// not declare are kept and written back after the declared ones, so an object from a newer peer
// passes through unchanged. An object's `kind` discriminator is a declared field fixed to one text:
// it may be left out of the input (the record knows its own kind) but any other text is refused.
#pragma once

#include <string>
#include <string_view>

#include "runtime/value/errors.hpp"
#include "runtime/value/record.hpp"
#include "runtime/value/value.hpp"

namespace ornil::a2a {

template <class Derived>
class WireRecord : public rt::Record<Derived> {
 public:
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;

  // The Value form the protocol writes: a map, empty optional fields left out (model_dump keeps them
  // as nulls).
  rt::Value to_value() const { return rt::Value(this->model_dump(rt::DumpOptions{.exclude_none = true})); }

  // Raises rt::ValidationError naming every field that is missing or wrong.
  static Derived from_value(const rt::Value& value) { return Derived::model_validate(value); }
};

// Declares record's `kind` field, which holds only `expected`.
template <class Owner>
void kind_field(rt::FieldTable& table, std::string Owner::*member, std::string_view expected) {
  table.field("kind", member).check([expected](const std::string& given) {
    if (given != expected) throw rt::ValueError("kind should be '" + std::string(expected) + "'");
  });
}

}  // namespace ornil::a2a
