/*
 * Builds argument schemas as JSON Schema maps and checks arguments against them. ArgType values
 * describe single arguments, Builder collects them, and every ToolSchema constructor path ends in
 * a prepared form that copies share. Schemas made from a record also carry that record's
 * validation function, which validate() uses in place of the prepared check. Maps are deep-copied
 * on their way in and out, so callers can go on changing theirs.
 */
#include "platform/chat/tool_schema.hpp"

#include <limits>
#include <optional>
#include <vector>

#include "platform/chat/detail/held_pattern.hpp"
#include "platform/chat/detail/prepared_schema.hpp"
#include "platform/chat/detail/text_pattern.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::lc {

namespace {

using rt::Map;
using rt::Value;

ArgType typed(const char* type, std::string description) {
  ArgType arg(Map{{"type", type}});
  if (!description.empty()) arg.describe(std::move(description));
  return arg;
}

// The JSON type of a record field's type label; an empty schema for labels JSON has no type for.
Map label_schema(const std::string& label) {
  static const std::pair<const char*, const char*> simple[] = {{"str", "string"},   {"int", "integer"},
                                                               {"float", "number"}, {"bool", "boolean"},
                                                               {"dict", "object"},  {"list", "array"}};
  for (const auto& [from, to] : simple)
    if (label == from) return Map{{"type", to}};
  // The text between the brackets is resolved by the same function: "list[int]" has 9 characters,
  // so 3 are taken from position 5, giving "int". Nested lists recurse, and an unknown item label
  // yields an empty "items" schema. A label such as "dict[str, int]" matches neither form and
  // stays untyped.
  if (label.rfind("list[", 0) == 0 && label.back() == ']')
    return Map{{"type", "array"}, {"items", Value(label_schema(label.substr(5, label.size() - 6)))}};
  return {};
}

}  // namespace

void ToolSchemaLimits::set_max_total_pattern_memory(std::size_t bytes) {
  detail::set_max_total_pattern_memory(bytes);
}

std::size_t ToolSchemaLimits::max_total_pattern_memory() { return detail::max_total_pattern_memory(); }

ArgType& ArgType::describe(std::string description) {
  schema_.set("description", std::move(description));
  return *this;
}

ArgType& ArgType::with_default(rt::Value value) {
  schema_.set("default", std::move(value));
  return *this;
}

ArgType& ArgType::one_of(rt::List values) {
  schema_.set("enum", Value(std::move(values)));
  return *this;
}

namespace {
// Shared by the three numeric bounds; it throws before the schema is touched, so a refused bound
// leaves the argument as it was. The second parameter is the method's name for the message, which
// for exclusive_minimum differs from the JSON key.
Value number_bound(rt::Value bound, const char* what) {
  if (!bound.is_strict_number())
    throw rt::TypeError(std::string(what) + " must be an int or a float, got " + bound.type_name());
  return bound;
}
}  // namespace

ArgType& ArgType::minimum(rt::Value bound) {
  schema_.set("minimum", number_bound(std::move(bound), "minimum"));
  return *this;
}

ArgType& ArgType::maximum(rt::Value bound) {
  schema_.set("maximum", number_bound(std::move(bound), "maximum"));
  return *this;
}

ArgType& ArgType::exclusive_minimum(rt::Value bound) {
  schema_.set("exclusiveMinimum", number_bound(std::move(bound), "exclusive_minimum"));
  return *this;
}

ArgType& ArgType::min_items(std::int64_t count) {
  schema_.set("minItems", count);
  return *this;
}

ArgType& ArgType::max_items(std::int64_t count) {
  schema_.set("maxItems", count);
  return *this;
}

ArgType& ArgType::pattern(std::string expression) {
  try {
    // Compiled only to find out whether it can be, then dropped; the schema stores the
    // expression's text. As this happens before the set below, a refused expression leaves any
    // earlier pattern in place.
    TextPattern compiled(expression);
  } catch (const rt::ValueError& e) {
    throw rt::ValueError("pattern " + rt::Value(expression).repr() +
                         " is not a regular expression this library can check: " + e.what());
  }
  schema_.set("pattern", std::move(expression));
  return *this;
}

ArgType arg_string(std::string description) { return typed("string", std::move(description)); }
ArgType arg_integer(std::string description) { return typed("integer", std::move(description)); }
ArgType arg_number(std::string description) { return typed("number", std::move(description)); }
ArgType arg_boolean(std::string description) { return typed("boolean", std::move(description)); }

ArgType arg_array(const ArgType& items, std::string description) {
  ArgType arg = typed("array", std::move(description));
  // schema() gives read access only, so the map is copied, extended and wrapped in a new ArgType.
  // The item schema is deep-copied to keep later changes to the caller's argument out of the
  // array.
  Map schema = arg.schema();
  schema.set("items", Value(items.schema()).deep_copy());
  return ArgType(std::move(schema));
}

ArgType arg_any(std::string description) {
  ArgType arg;
  if (!description.empty()) arg.describe(std::move(description));
  return arg;
}

ArgType arg_nullable(const ArgType& type) {
  // Description and default belong to the argument, not to one branch of it.
  Value branch = Value(type.schema()).deep_copy();
  Map schema;
  schema.set("anyOf", Value::list({branch, Value::map({{"type", "null"}})}));
  // Each key that is present moves beside "anyOf"; one that is absent is not added. The test is on
  // presence, so a default of null is carried over too.
  for (const char* key : {"description", "default"})
    if (std::optional<Value> v = branch.as_map().pop(key)) schema.set(key, std::move(*v));
  return ArgType(std::move(schema));
}

ArgType arg_object(const ToolSchema& schema, std::string description) {
  // Only the JSON form is taken. A schema made from a record therefore does not bring its record
  // validation into the nested object, and its own description stays unless a non-empty one is
  // given here.
  ArgType arg(schema.json_schema());
  if (!description.empty()) arg.describe(std::move(description));
  return arg;
}

ToolSchema::ToolSchema() : ToolSchema(Map{{"type", "object"}, {"properties", Value(Map{})}}) {}

ToolSchema::ToolSchema(rt::Map schema, const ToolSchemaLimits& limits)
    : prepared_(std::make_shared<const detail::PreparedSchema>(std::move(schema), limits)), limits_(limits) {}

ToolSchema ToolSchema::from_json_schema(const rt::Map& json_schema, const ToolSchemaLimits& limits) {
  Value copy = Value(json_schema).deep_copy();
  Map& schema = copy.as_map();
  const Value* type = schema.find("type");
  // A missing type passes and is filled in below, but a list of types is refused even if it
  // includes "object", since the value has to be the text itself.
  if (type && !(type->is_text() && type->as_text() == "object"))
    throw rt::TypeError("a tool's argument schema must be an object schema, got type " + type->repr());
  if (!type) schema.set("type", "object");
  if (!schema.contains("properties")) schema.set("properties", Value(Map{}));
  return ToolSchema(std::move(schema), limits);
}

ToolSchema::Builder::Builder(std::string title) {
  schema_.set("title", std::move(title));
  schema_.set("type", "object");
  schema_.set("properties", Value(Map{}));
}

ToolSchema::Builder& ToolSchema::Builder::description(std::string text) {
  schema_.set("description", std::move(text));
  return *this;
}

ToolSchema::Builder& ToolSchema::Builder::field(const std::string& name, const ArgType& type, bool required) {
  // The deep copy lets one ArgType be changed and reused for several fields without affecting
  // those already declared.
  schema_.at("properties").as_map().set(name, Value(type.schema()).deep_copy());
  if (required) required_.push_back(name);
  return *this;
}

ToolSchema::Builder& ToolSchema::Builder::forbid_extra() {
  schema_.set("additionalProperties", false);
  return *this;
}

ToolSchema ToolSchema::Builder::build() const {
  // Working on a copy leaves the builder usable: fields added after one build appear in the next
  // schema but not in the one already returned. "required" is written only when some field is
  // required.
  Value schema = Value(schema_).deep_copy();
  if (!required_.empty()) schema.as_map().set("required", Value(required_).deep_copy());
  return ToolSchema(std::move(schema.as_map()));
}

std::string ToolSchema::title() const {
  const Value* title = prepared_->schema().find("title");
  return title && title->is_text() ? title->as_text() : std::string();
}

rt::Map ToolSchema::json_schema() const { return Value(prepared_->schema()).deep_copy().as_map(); }

std::vector<std::string> ToolSchema::field_names() const {
  const Value* properties = prepared_->schema().find("properties");
  // A schema taken as given may hold something other than a map under "properties"; it then counts
  // as having no named fields.
  return properties && properties->is_map() ? properties->as_map().keys() : std::vector<std::string>{};
}

ToolSchema ToolSchema::from_field_table(const rt::RecordBase& defaults, const rt::Map& descriptions,
                                        const std::string& description,
                                        std::function<rt::Map(const rt::Map&)> record_validate) {
  Builder builder(defaults.type_name());
  if (!description.empty()) builder.description(description);
  const rt::DumpOptions dump;
  for (const rt::FieldEntry& entry : defaults.field_table().entries()) {
    ArgType type(label_schema(entry.label));
    if (!entry.required) {
      Value fallback = entry.read(defaults, &dump);
      // A null default needs a type that admits null, so a "str" field becomes an "anyOf" of
      // string and null. An untyped schema already accepts null and is left alone. The wrapping
      // comes before the default and description are set, so both land on the outer schema.
      if (fallback.is_null() && type.schema().contains("type")) type = arg_nullable(type);
      type.with_default(std::move(fallback));
    }
    if (const Value* text = descriptions.find(entry.name); text && text->is_text())
      type.describe(text->as_text());
    builder.field(entry.name, type, entry.required);
  }
  if (defaults.record_extra_policy() == rt::ExtraPolicy::Forbid) builder.forbid_extra();
  ToolSchema schema = builder.build();
  // Set after build() because the builder knows nothing of records. From here on validate() calls
  // this function and never reaches the JSON check or its limits.
  schema.record_validate_ = std::move(record_validate);
  return schema;
}

const std::vector<ToolSchema::UncheckedPattern>& ToolSchema::unchecked_patterns() const noexcept {
  return prepared_->unchecked_patterns();
}

void ToolSchema::set_limits(ToolSchemaLimits limits) {
  // Pattern memory is the one limit that calls for a new prepared form; the others are handed over
  // with each check. The new form replaces this object's pointer only, so copies made earlier keep
  // the old one.
  if (limits.max_pattern_memory != prepared_->max_pattern_memory())
    prepared_ = std::make_shared<const detail::PreparedSchema>(prepared_->schema(), limits);
  limits_ = limits;
}

rt::Map ToolSchema::validate(const rt::Map& args) const {
  if (record_validate_) return record_validate_(args);
  // The result is dereferenced untested, which relies on check() either giving a map or throwing
  // when its last argument is the largest size_t.
  return *prepared_->check(args, limits_, std::numeric_limits<std::size_t>::max());
}

}  // namespace ornil::lc
