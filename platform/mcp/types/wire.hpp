// The JSON wire form of this layer's records as a Value, one way for every type: to_value and
// from_value, the names every layer gives a type's Value form.
//
// Records are validated records (runtime/value/record.hpp) whose field names are the protocol's own
// ("inputSchema", "mimeType", "_meta"); their C++ members are in lower_snake_case. On the wire an
// optional field is absent unless it is set. Fields a record does not declare are kept as extras and
// written back, so a newer peer's additions survive a round trip. Reading checks every field and
// raises one rt::ValidationError naming each field that failed.
#pragma once

#include "runtime/value/record.hpp"
#include "runtime/value/value.hpp"

namespace ornil::mcp {

// The record as the protocol writes it: a map without the fields that are not set.
template <rt::ValidatedRecord R>
rt::Value to_value(const R& record) {
  return rt::Value(record.model_dump(rt::DumpOptions{.exclude_none = true}));
}

// A record, or a union of records, from its wire form, by its field codec. JSON-RPC messages have
// their own specialisation beside their declaration.
template <class T>
T from_value(const rt::Value& wire) {
  return rt::validate<T>(wire);
}

}  // namespace ornil::mcp
