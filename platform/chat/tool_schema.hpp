// The argument schema of a tool: what a model is told the tool takes, and the check its arguments
// pass before the tool runs. It is one JSON Schema object (the form model APIs and MCP servers
// speak), built from declared fields, taken as given from a JSON Schema map, or made from a
// runtime record type (whose own validation then checks the arguments).
//
//   ToolSchema schema = ToolSchema::Builder("SearchInput")
//                           .field("query", arg_string("What to look for"), true)
//                           .field("limit", arg_integer().with_default(5))
//                           .forbid_extra()
//                           .build();
//
//   ToolSchema from_record = ToolSchema::from_record<SearchArgs>({{"query", "What to look for"}});
//
// Validation understands the parts of JSON Schema that tool schemas use: "type" (one or a list),
// "properties", "required", "additionalProperties" (false or a schema), "items", "enum", "const",
// "anyOf"/"oneOf", "default" (filled in for an absent property), local "$ref" into "$defs" or
// "definitions", and the bounds "minimum", "maximum", "exclusiveMinimum" (numbers), "minItems",
// "maxItems" (lists) and "pattern" (texts). Types are checked strictly, as JSON sees them: an
// "integer" is an int, a "number" an int or a float, a bool is neither. Anything else in the schema
// is passed on to the model and not checked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/value/record.hpp"
#include "runtime/value/value.hpp"

namespace ornil::lc {

// One argument's JSON Schema, built up in place.
class ArgType {
 public:
  explicit ArgType(rt::Map schema = {}) : schema_(std::move(schema)) {}

  ArgType& describe(std::string description);
  ArgType& with_default(rt::Value value);
  // The allowed values ("enum").
  ArgType& one_of(rt::List values);

  // Bounds of a number, each an int or a float (TypeError for anything else): at least `bound`
  // ("minimum"), at most ("maximum"), above ("exclusiveMinimum").
  ArgType& minimum(rt::Value bound);
  ArgType& maximum(rt::Value bound);
  ArgType& exclusive_minimum(rt::Value bound);
  // Bounds on a list's number of items ("minItems", "maxItems").
  ArgType& min_items(std::int64_t count);
  ArgType& max_items(std::int64_t count);
  // A text in which the ECMAScript regular expression finds a match ("pattern"). It is a search:
  // anchor it ("^(bar|line)$") to cover the whole text; "^" and "$" match only at its start and its
  // very end, never at a line break. ValueError for an expression that does not compile.
  ArgType& pattern(std::string expression);

  const rt::Map& schema() const noexcept { return schema_; }

 private:
  rt::Map schema_;
};

ArgType arg_string(std::string description = {});
ArgType arg_integer(std::string description = {});
ArgType arg_number(std::string description = {});
ArgType arg_boolean(std::string description = {});
ArgType arg_array(const ArgType& items, std::string description = {});
// Any value at all (no "type").
ArgType arg_any(std::string description = {});
// `type` or null.
ArgType arg_nullable(const ArgType& type);

class ToolSchema;
// A nested object with its own fields.
ArgType arg_object(const ToolSchema& schema, std::string description = {});

class ToolSchema {
 public:
  // A schema with no arguments.
  ToolSchema();

  // A JSON Schema object taken as given (an MCP tool's "inputSchema"); deep-copied, so later
  // changes to the caller's map do not reach it. "title" names the schema in errors. TypeError
  // when the map is not an object schema ("type" other than "object"). Its bounds are checked like
  // a built schema's; a "pattern" that does not compile as an ECMAScript expression is not checked.
  static ToolSchema from_json_schema(const rt::Map& json_schema);

  // The record's fields as arguments, in table order: required fields are required, the others
  // carry their default (an optional field's is null and its type allows null). Field types map to
  // JSON types (str, int, float, bool, dict, list, list[T]); others (enums, nested records, unions)
  // are left untyped for the model. `descriptions` gives per-field descriptions. Arguments are
  // checked by the record's own validation (its coercions and extra-field policy) and come back as
  // its dump; errors are titled with the record's name. `description` describes the whole schema.
  template <rt::ValidatedRecord R>
  static ToolSchema from_record(const rt::Map& descriptions = {}, const std::string& description = {}) {
    R defaults;
    return from_field_table(defaults, descriptions, description,
                            [](const rt::Map& args) { return R::model_validate(args).model_dump(); });
  }

  class Builder {
   public:
    explicit Builder(std::string title);
    Builder& description(std::string text);
    Builder& field(const std::string& name, const ArgType& type, bool required = false);
    // Keys not declared are refused ("additionalProperties": false).
    Builder& forbid_extra();
    ToolSchema build() const;

   private:
    rt::Map schema_;
    rt::List required_;
  };

  // The schema's name ("title"), or "" when it has none.
  std::string title() const;
  // A deep copy of the JSON Schema: {"type": "object", "properties", "required", ...}.
  rt::Map json_schema() const;
  // The declared argument names, in order.
  std::vector<std::string> field_names() const;

  // The arguments checked against the schema, as a new map with defaults filled in for absent
  // arguments. Undeclared keys are kept unless the schema forbids them. ValidationError (titled with
  // the schema's name) listing every failure, each located by the argument's path.
  rt::Map validate(const rt::Map& args) const;

 private:
  explicit ToolSchema(rt::Map schema) : schema_(std::move(schema)) {}
  static ToolSchema from_field_table(const rt::RecordBase& defaults, const rt::Map& descriptions,
                                     const std::string& description,
                                     std::function<rt::Map(const rt::Map&)> record_validate);

  rt::Map schema_;
  // Set for a schema made from a record: the record's validation, used instead of the JSON check.
  std::function<rt::Map(const rt::Map&)> record_validate_;
};

}  // namespace ornil::lc
