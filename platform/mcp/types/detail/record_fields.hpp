// Field-table helpers shared by this layer's records and unions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <variant>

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

// Loads input as the alternative at `index` of Variant, with its errors located under `where`.
template <class Variant, size_t I = 0>
bool load_alternative(size_t index, const std::string& where, const rt::Value& input, Variant& out,
                      rt::detail::Issues& issues) {
  if constexpr (I < std::variant_size_v<Variant>) {
    if (index != I) return load_alternative<Variant, I + 1>(index, where, input, out, issues);
    using Alternative = std::variant_alternative_t<I, Variant>;
    rt::detail::LocScope at(issues, where);
    Alternative value{};
    if (!rt::FieldCodec<Alternative>::load(input, value, issues)) return false;
    out.template emplace<I>(std::move(value));
    return true;
  } else {
    return false;
  }
}

// An alternative given as a record object (not a map) is taken as it is.
template <class Variant, size_t I = 0>
bool take_alternative_object(const rt::Value& input, Variant& out) {
  if constexpr (I < std::variant_size_v<Variant>) {
    using Alternative = std::variant_alternative_t<I, Variant>;
    if (auto same = input.object_as<Alternative>(); same && typeid(*same) == typeid(Alternative)) {
      out.template emplace<I>(*same);
      return true;
    }
    return take_alternative_object<Variant, I + 1>(input, out);
  } else {
    return false;
  }
}

template <class Variant>
rt::Value read_alternative(const Variant& value, const rt::DumpOptions* dump) {
  return std::visit(
      [dump](const auto& x) { return rt::FieldCodec<std::decay_t<decltype(x)>>::read(x, dump); }, value);
}

}  // namespace ornil::mcp::detail
