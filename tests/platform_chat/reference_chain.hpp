// A tool schema as a hostile peer may write it, for the tests and tool_schema_bench: a chain of
// `depth` definitions, each an "anyOf" of two references to the next, the last an integer, under the
// one required argument "value". Checked naively, a value meets the integer 2^depth times.
#pragma once

#include <string>

#include "runtime/value/json.hpp"
#include "runtime/value/value.hpp"

namespace ornil::testing {

inline rt::Map reference_chain(int depth) {
  rt::Map defs;
  for (int i = 0; i < depth; ++i) {
    const rt::Value next = rt::Value::map({{"$ref", "#/$defs/d" + std::to_string(i + 1)}});
    defs.set("d" + std::to_string(i), rt::Value::map({{"anyOf", rt::Value::list({next, next.deep_copy()})}}));
  }
  defs.set("d" + std::to_string(depth), rt::Value::map({{"type", "integer"}}));
  rt::Map schema =
      rt::parse_json(R"({"properties": {"value": {"$ref": "#/$defs/d0"}}, "required": ["value"]})").as_map();
  schema.set("$defs", rt::Value(std::move(defs)));
  return schema;
}

}  // namespace ornil::testing
