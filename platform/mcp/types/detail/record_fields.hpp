// The field-table helper shared by this layer's tagged records.
#pragma once

#include <string>
#include <string_view>

#include "runtime/value/errors.hpp"
#include "runtime/value/record.hpp"

namespace ornil::mcp::detail {

// The required "type" field that names a record's kind on the wire; any other text is refused.
template <class Owner>
void type_tag(rt::FieldTable& fields, std::string Owner::*member, std::string_view tag) {
  fields.field("type", member).required().check([tag](const std::string& given) {
    if (given != tag) throw rt::ValueError("Input should be '" + std::string(tag) + "'");
  });
}

}  // namespace ornil::mcp::detail
