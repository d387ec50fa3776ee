#include "platform/chat/tool_schema.hpp"

#include <cmath>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/regex.hpp>

#include "runtime/value/errors.hpp"

namespace ornil::lc {

namespace {

using rt::FieldError;
using rt::List;
using rt::Map;
using rt::Value;

ArgType typed(const char* type, std::string description) {
  ArgType arg(Map{{"type", type}});
  if (!description.empty()) arg.describe(std::move(description));
  return arg;
}

// A "pattern" compiled once per thread (schemas are checked on the loop thread, so this is one
// small table); none for an expression that does not compile. Boost's matcher runs without
// recursion and gives up on runaway backtracking, so no text can overflow the stack.
// As in ECMAScript without flags, "^" and "$" anchor the whole text only (Boost's default lets them
// match at every line break, and "$" before a final one) and "." matches no line break: a line
// break never lets a text past an anchored pattern.
const boost::regex* compiled_pattern(const std::string& expression) {
  constexpr auto syntax = boost::regex::ECMAScript | boost::regex::no_mod_m | boost::regex::no_mod_s;
  thread_local std::unordered_map<std::string, std::optional<boost::regex>> cache;
  if (cache.size() >= 64 && !cache.contains(expression)) cache.clear();
  auto [entry, inserted] = cache.try_emplace(expression);
  if (inserted) {
    try {
      entry->second.emplace(expression, syntax);
    } catch (const boost::regex_error&) {
    }
  }
  return entry->second ? &*entry->second : nullptr;
}

bool pattern_found(const boost::regex& pattern, const std::string& text) {
  try {
    return boost::regex_search(text, pattern);
  } catch (const std::runtime_error&) {
    return false;  // too complex to decide: the text is not taken
  }
}

// How a number stands to a bound; nan stands in no order, so it meets no bound.
enum class Order { Below, Equal, Above, None };

Order compare_numbers(const Value& a, const Value& b) {
  if (a.is_int() && b.is_int())  // exactly, past the 53 bits a double holds
    return a.as_int() < b.as_int() ? Order::Below : a.as_int() > b.as_int() ? Order::Above : Order::Equal;
  const long double x = a.is_int() ? static_cast<long double>(a.as_int()) : a.as_double();
  const long double y = b.is_int() ? static_cast<long double>(b.as_int()) : b.as_double();
  return x < y ? Order::Below : x > y ? Order::Above : x == y ? Order::Equal : Order::None;
}

std::string items_text(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " item" : " items");
}

struct Checker {
  const Map& root;
  std::vector<std::string> loc;
  std::vector<FieldError> errors;

  void fail(std::string msg, std::string type) {
    errors.push_back(FieldError{loc, std::move(msg), std::move(type)});
  }

  // A "$ref" into the root's "$defs" or "definitions", followed until a schema without one.
  const Map& resolve(const Map& schema, int depth = 0) {
    const Value* ref = schema.find("$ref");
    if (!ref || !ref->is_text() || depth > 32) return schema;
    const std::string& path = ref->as_text();
    for (const char* prefix : {"#/$defs/", "#/definitions/"}) {
      std::string p = prefix;
      if (path.rfind(p, 0) != 0) continue;
      const Value* defs = root.find(p.substr(2, p.size() - 3));
      if (!defs || !defs->is_map()) break;
      const Value* target = defs->as_map().find(path.substr(p.size()));
      if (target && target->is_map()) return resolve(target->as_map(), depth + 1);
      break;
    }
    throw rt::ValueError("unresolvable schema reference " + path);
  }

  static bool has_type(const Value& value, const std::string& type) {
    if (type == "string") return value.is_text();
    if (type == "integer")
      return value.is_int() || (value.is_double() && std::isfinite(value.as_double()) &&
                                std::trunc(value.as_double()) == value.as_double());
    if (type == "number") return value.is_strict_number();
    if (type == "boolean") return value.is_bool();
    if (type == "array") return value.is_list();
    if (type == "object") return value.is_map();
    if (type == "null") return value.is_null();
    return true;  // a type this checker does not know is the model's business
  }

  static std::pair<std::string, std::string> type_failure(const std::string& type) {
    if (type == "string") return {"Input should be a valid string", "string_type"};
    if (type == "integer") return {"Input should be a valid integer", "int_type"};
    if (type == "number") return {"Input should be a valid number", "float_type"};
    if (type == "boolean") return {"Input should be a valid boolean", "bool_type"};
    if (type == "array") return {"Input should be a valid list", "list_type"};
    if (type == "object") return {"Input should be a valid dictionary", "dict_type"};
    return {"Input should be None", "none_required"};
  }

  // The value checked against schema; failures are recorded, and the value (with defaults filled in
  // for objects) is returned either way.
  Value check(const Value& value, const Map& raw_schema) {
    const Map& schema = resolve(raw_schema);
    for (const char* key : {"anyOf", "oneOf"})
      if (const Value* options = schema.find(key); options && options->is_list())
        return check_any(value, options->as_list());
    if (const Value* type = schema.find("type")) {
      std::vector<std::string> types;
      if (type->is_text()) types.push_back(type->as_text());
      if (type->is_list())
        for (const auto& t : type->as_list())
          if (t.is_text()) types.push_back(t.as_text());
      bool matched = types.empty();
      for (const auto& t : types) matched = matched || has_type(value, t);
      if (!matched) {
        if (types.size() == 1) {
          auto [msg, kind] = type_failure(types[0]);
          fail(msg, kind);
        } else {
          std::string names;
          for (size_t i = 0; i < types.size(); ++i)
            names += (i ? (i + 1 == types.size() ? " or " : ", ") : "") + types[i];
          fail("Input should be of type " + names, "type");
        }
        return value;
      }
    }
    if (const Value* allowed = schema.find("enum"); allowed && allowed->is_list()) {
      bool found = false;
      for (const auto& v : allowed->as_list()) found = found || v == value;
      if (!found) {
        const List& options = allowed->as_list();
        std::string choices;
        for (size_t i = 0; i < options.size(); ++i)
          choices += (i ? (i + 1 == options.size() ? " or " : ", ") : "") + options[i].repr();
        fail("Input should be " + choices, "enum");
        return value;
      }
    }
    if (const Value* fixed = schema.find("const"); fixed && !(*fixed == value)) {
      fail("Input should be " + fixed->repr(), "literal_error");
      return value;
    }
    if (value.is_strict_number()) check_number_bounds(value, schema);
    if (value.is_text()) check_pattern(value.as_text(), schema);
    if (value.is_map()) return check_object(value.as_map(), schema);
    if (value.is_list()) {
      const Value* items = schema.find("items");
      Value out = value;
      if (items && items->is_map()) {
        List checked;
        size_t index = 0;
        for (const auto& item : value.as_list()) {
          loc.push_back(std::to_string(index++));
          checked.push_back(check(item, items->as_map()));
          loc.pop_back();
        }
        out = Value(std::move(checked));
      }
      check_length(static_cast<std::int64_t>(value.as_list().size()), schema);
      return out;
    }
    return value;
  }

  // The first bound the number breaks, as the validation library words it.
  void check_number_bounds(const Value& value, const Map& schema) {
    auto order = [&](const char* key) -> std::optional<Order> {
      const Value* bound = schema.find(key);
      if (!bound || !bound->is_strict_number()) return std::nullopt;
      return compare_numbers(value, *bound);
    };
    auto bound = [&](const char* key) { return schema.at(key).str(); };
    if (auto o = order("exclusiveMinimum"); o && *o != Order::Above)
      return fail("Input should be greater than " + bound("exclusiveMinimum"), "greater_than");
    if (auto o = order("minimum"); o && *o != Order::Above && *o != Order::Equal)
      return fail("Input should be greater than or equal to " + bound("minimum"), "greater_than_equal");
    if (auto o = order("maximum"); o && *o != Order::Below && *o != Order::Equal)
      return fail("Input should be less than or equal to " + bound("maximum"), "less_than_equal");
  }

  void check_length(std::int64_t size, const Map& schema) {
    const Value* least = schema.find("minItems");
    if (least && least->is_int() && size < least->as_int())
      return fail("List should have at least " + items_text(least->as_int()) + " after validation, not " +
                      std::to_string(size),
                  "too_short");
    const Value* most = schema.find("maxItems");
    if (most && most->is_int() && size > most->as_int())
      fail("List should have at most " + items_text(most->as_int()) + " after validation, not " +
               std::to_string(size),
           "too_long");
  }

  void check_pattern(const std::string& text, const Map& schema) {
    const Value* expression = schema.find("pattern");
    if (!expression || !expression->is_text()) return;
    const boost::regex* pattern = compiled_pattern(expression->as_text());
    if (pattern && !pattern_found(*pattern, text))
      fail("String should match pattern '" + expression->as_text() + "'", "string_pattern_mismatch");
  }

  Value check_any(const Value& value, const List& options) {
    std::vector<FieldError> all;
    for (const auto& option : options) {
      if (!option.is_map()) continue;
      Checker inner{root, loc, {}};
      Value out = inner.check(value, option.as_map());
      if (inner.errors.empty()) return out;
      all.insert(all.end(), inner.errors.begin(), inner.errors.end());
    }
    if (all.empty()) return value;
    errors.insert(errors.end(), all.begin(), all.end());
    return value;
  }

  Value check_object(const Map& input, const Map& schema) {
    const Value* properties = schema.find("properties");
    const Map empty;
    const Map& props = properties && properties->is_map() ? properties->as_map() : empty;
    Map out;
    for (const auto& [name, prop] : props) {
      const Value* given = input.find(name);
      if (given) {
        loc.push_back(name);
        out.set(name, prop.is_map() ? check(*given, prop.as_map()) : *given);
        loc.pop_back();
      } else if (prop.is_map()) {
        if (const Value* fallback = resolve(prop.as_map()).find("default"))
          out.set(name, fallback->deep_copy());
      }
    }
    if (const Value* required = schema.find("required"); required && required->is_list())
      for (const auto& name : required->as_list())
        if (name.is_text() && !input.contains(name.as_text())) {
          loc.push_back(name.as_text());
          fail("Field required", "missing");
          loc.pop_back();
        }
    const Value* extra = schema.find("additionalProperties");
    for (const auto& [name, given] : input) {
      if (props.contains(name)) continue;
      loc.push_back(name);
      if (extra && extra->is_bool() && !extra->as_bool())
        fail("Extra inputs are not permitted", "extra_forbidden");
      else
        out.set(name, extra && extra->is_map() ? check(given, extra->as_map()) : given);
      loc.pop_back();
    }
    return Value(std::move(out));
  }
};

// The JSON type of a record field's type label; an empty schema for labels JSON has no type for.
Map label_schema(const std::string& label) {
  static const std::pair<const char*, const char*> simple[] = {{"str", "string"},   {"int", "integer"},
                                                               {"float", "number"}, {"bool", "boolean"},
                                                               {"dict", "object"},  {"list", "array"}};
  for (const auto& [from, to] : simple)
    if (label == from) return Map{{"type", to}};
  if (label.rfind("list[", 0) == 0 && label.back() == ']')
    return Map{{"type", "array"}, {"items", Value(label_schema(label.substr(5, label.size() - 6)))}};
  return {};
}

}  // namespace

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
  if (!compiled_pattern(expression))
    throw rt::ValueError("pattern " + rt::Value(expression).repr() + " is not a valid regular expression");
  schema_.set("pattern", std::move(expression));
  return *this;
}

ArgType arg_string(std::string description) { return typed("string", std::move(description)); }
ArgType arg_integer(std::string description) { return typed("integer", std::move(description)); }
ArgType arg_number(std::string description) { return typed("number", std::move(description)); }
ArgType arg_boolean(std::string description) { return typed("boolean", std::move(description)); }

ArgType arg_array(const ArgType& items, std::string description) {
  ArgType arg = typed("array", std::move(description));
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
  for (const char* key : {"description", "default"})
    if (std::optional<Value> v = branch.as_map().pop(key)) schema.set(key, std::move(*v));
  return ArgType(std::move(schema));
}

ArgType arg_object(const ToolSchema& schema, std::string description) {
  ArgType arg(schema.json_schema());
  if (!description.empty()) arg.describe(std::move(description));
  return arg;
}

ToolSchema::ToolSchema() : schema_{{"type", "object"}, {"properties", Value(Map{})}} {}

ToolSchema ToolSchema::from_json_schema(const rt::Map& json_schema) {
  Value copy = Value(json_schema).deep_copy();
  Map& schema = copy.as_map();
  const Value* type = schema.find("type");
  if (type && !(type->is_text() && type->as_text() == "object"))
    throw rt::TypeError("a tool's argument schema must be an object schema, got type " + type->repr());
  if (!type) schema.set("type", "object");
  if (!schema.contains("properties")) schema.set("properties", Value(Map{}));
  return ToolSchema(std::move(schema));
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
  schema_.at("properties").as_map().set(name, Value(type.schema()).deep_copy());
  if (required) required_.push_back(name);
  return *this;
}

ToolSchema::Builder& ToolSchema::Builder::forbid_extra() {
  schema_.set("additionalProperties", false);
  return *this;
}

ToolSchema ToolSchema::Builder::build() const {
  Value schema = Value(schema_).deep_copy();
  if (!required_.empty()) schema.as_map().set("required", Value(required_).deep_copy());
  return ToolSchema(std::move(schema.as_map()));
}

std::string ToolSchema::title() const {
  const Value* title = schema_.find("title");
  return title && title->is_text() ? title->as_text() : std::string();
}

rt::Map ToolSchema::json_schema() const { return Value(schema_).deep_copy().as_map(); }

std::vector<std::string> ToolSchema::field_names() const {
  const Value* properties = schema_.find("properties");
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
      if (fallback.is_null() && type.schema().contains("type")) type = arg_nullable(type);
      type.with_default(std::move(fallback));
    }
    if (const Value* text = descriptions.find(entry.name); text && text->is_text())
      type.describe(text->as_text());
    builder.field(entry.name, type, entry.required);
  }
  if (defaults.record_extra_policy() == rt::ExtraPolicy::Forbid) builder.forbid_extra();
  ToolSchema schema = builder.build();
  schema.record_validate_ = std::move(record_validate);
  return schema;
}

rt::Map ToolSchema::validate(const rt::Map& args) const {
  if (record_validate_) return record_validate_(args);
  Checker checker{schema_, {}, {}};
  Value out = checker.check_object(args, schema_);
  if (!checker.errors.empty()) {
    std::string name = title();
    throw rt::ValidationError(name.empty() ? "tool arguments" : name, std::move(checker.errors));
  }
  return std::move(out.as_map());
}

}  // namespace ornil::lc
