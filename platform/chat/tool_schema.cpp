#include "platform/chat/tool_schema.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/chat/detail/text_pattern.hpp"
#include "runtime/text/utf8.hpp"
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

// A compiled pattern may come to hold RE2's memory bound (8 MiB: its program and the states its
// matching has cached), so a thread keeps at most this many of them, 64 MiB.
constexpr std::size_t kCachedPatterns = 8;

// A "pattern" compiled once per thread (schemas are checked on the loop thread), or why it cannot
// be.
struct CompiledPattern {
  std::optional<TextPattern> pattern;
  std::string refusal;
  std::size_t cost = 0;  // what compiling it cost, in instructions of a program
};

// `compiled` is set when the expression was compiled by this call.
const CompiledPattern& compiled_pattern(const std::string& expression, bool* compiled = nullptr) {
  thread_local std::unordered_map<std::string, CompiledPattern> cache;
  if (cache.size() >= kCachedPatterns && !cache.contains(expression)) cache.clear();
  auto [entry, inserted] = cache.try_emplace(expression);
  if (inserted) {
    CompiledPattern& made = entry->second;
    try {
      made.pattern.emplace(expression);
      made.cost = made.pattern->program_size();
    } catch (const PatternTooLargeError& e) {
      made.refusal = e.what();
      made.cost = PatternTooLargeError::kLargestProgram;
    } catch (const rt::ValueError& e) {
      made.refusal = e.what();  // found reading the expression, before any program was built
    }
  }
  if (compiled) *compiled = inserted;
  return entry->second;
}

// A text of the schema or of the arguments as an error quotes it.
std::string quoted(std::string_view text) { return "'" + rt::utf8::excerpt(text) + "'"; }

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

// The values (lists, maps and the rest) in a value, counted once per value of the schema.
std::size_t value_count(const Value& value) {
  std::size_t count = 1;
  if (value.is_list())
    for (const auto& item : value.as_list()) count += value_count(item);
  if (value.is_map())
    for (const auto& [key, item] : value.as_map()) count += value_count(item);
  return count;
}

// One check of an argument map. Every unit of work is paid for from a budget of steps, and a
// "$ref" is checked once per value it meets (its result kept), so that no schema makes the check
// cost more than max_check_steps, however its references and branches fan out.
class Checker {
 public:
  Checker(const Map& root, const ToolSchemaLimits& limits, std::string subject)
      : root_(root), limits_(limits), subject_(std::move(subject)) {}

  std::vector<FieldError> errors;

  // The value checked against schema; failures are recorded, and the value (with defaults filled in
  // for objects) is returned either way. `value` stays in place for the whole check: its address
  // stands for its place in the arguments.
  Value check(const Value& value, const Map& schema) {
    Nesting nesting(*this);
    spend(1);
    if (const Value* ref = schema.find("$ref"); ref && ref->is_text())
      return check_reference(value, ref->as_text());
    for (const char* key : {"anyOf", "oneOf"})
      if (const Value* options = schema.find(key); options && options->is_list())
        return check_any(value, options->as_list());
    if (const Value* type = schema.find("type")) {
      std::vector<std::string> types;
      if (type->is_text()) types.push_back(type->as_text());
      if (type->is_list())
        for (const auto& t : type->as_list())
          if (t.is_text()) types.push_back(t.as_text());
      spend(types.size());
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
          fail("Input should be of type " + rt::utf8::excerpt(names), "type");
        }
        return value;
      }
    }
    if (const Value* allowed = schema.find("enum"); allowed && allowed->is_list()) {
      spend(allowed->as_list().size());
      bool found = false;
      for (const auto& v : allowed->as_list()) found = found || v == value;
      if (!found) {
        fail("Input should be " + choices_text(*allowed), "enum");
        return value;
      }
    }
    if (const Value* fixed = schema.find("const"); fixed && !(*fixed == value)) {
      fail("Input should be " + choices_text(*fixed), "literal_error");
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
          loc_.push_back(std::to_string(index++));
          checked.push_back(check(item, items->as_map()));
          loc_.pop_back();
        }
        out = Value(std::move(checked));
      }
      check_length(static_cast<std::int64_t>(value.as_list().size()), schema);
      return out;
    }
    return value;
  }

  Value check_object(const Map& input, const Map& schema) {
    const Value* properties = schema.find("properties");
    const Map empty;
    const Map& props = properties && properties->is_map() ? properties->as_map() : empty;
    spend(props.size() + input.size());
    Map out;
    for (const auto& [name, prop] : props) {
      const Value* given = input.find(name);
      if (given) {
        loc_.push_back(place(name));
        out.set(name, prop.is_map() ? check(*given, prop.as_map()) : *given);
        loc_.pop_back();
      } else if (prop.is_map()) {
        if (const Value* fallback = referenced(prop.as_map()).find("default"))
          out.set(name, copied(*fallback));
      }
    }
    if (const Value* required = schema.find("required"); required && required->is_list()) {
      spend(required->as_list().size());
      for (const auto& name : required->as_list())
        if (name.is_text() && !input.contains(name.as_text())) {
          loc_.push_back(place(name.as_text()));
          fail("Field required", "missing");
          loc_.pop_back();
        }
    }
    const Value* extra = schema.find("additionalProperties");
    for (const auto& [name, given] : input) {
      if (props.contains(name)) continue;
      loc_.push_back(place(name));
      if (extra && extra->is_bool() && !extra->as_bool())
        fail("Extra inputs are not permitted", "extra_forbidden");
      else
        out.set(name, extra && extra->is_map() ? check(given, extra->as_map()) : given);
      loc_.pop_back();
    }
    return Value(std::move(out));
  }

 private:
  // One schema checked inside another, for as long as it is checked.
  class Nesting {
   public:
    explicit Nesting(Checker& checker) : checker_(checker) {
      if (++checker_.depth_ > checker_.limits_.max_check_depth) checker_.too_deep();
    }
    ~Nesting() { --checker_.depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    Checker& checker_;
  };

  std::string not_checked() const {
    return (subject_.empty() ? std::string("the tool's arguments") : "the arguments of " + subject_) +
           " were not checked: ";
  }

  [[noreturn]] void too_deep() const {
    throw rt::ValueError(not_checked() + "their schema nests deeper than max_check_depth (" +
                         std::to_string(limits_.max_check_depth) + ")");
  }

  void spend(std::size_t steps) {
    steps_ += steps;
    if (steps_ > limits_.max_check_steps)
      throw rt::ValueError(not_checked() + "checking them takes more than max_check_steps (" +
                           std::to_string(limits_.max_check_steps) + ") steps");
  }

  void fail(std::string msg, std::string type) {
    spend(1 + loc_.size());
    errors.push_back(FieldError{loc_, std::move(msg), std::move(type)});
  }

  // Errors kept once more (copied or moved), paid for as when they were made.
  void spend_on(std::vector<FieldError>::const_iterator begin, std::vector<FieldError>::const_iterator end) {
    std::size_t steps = 0;
    for (auto it = begin; it != end; ++it) steps += 1 + it->loc.size();
    spend(steps);
  }

  // A key of the arguments as a place in an error: a long one cut, as errors quote a peer's text.
  static std::string place(const std::string& key) {
    return key.size() <= rt::utf8::kExcerptLength ? key : rt::utf8::excerpt(key);
  }

  // A default filled in: a copy of its own for every call, paid for by its size.
  Value copied(const Value& fallback) {
    auto [entry, counted] = sizes_.try_emplace(&fallback, 0);
    if (counted) entry->second = value_count(fallback);
    spend(entry->second);
    return fallback.deep_copy();
  }

  // The allowed values as an error lists them, worked out once per schema.
  const std::string& choices_text(const Value& allowed) {
    auto [entry, fresh] = choices_.try_emplace(&allowed);
    if (fresh) {
      std::string text;
      if (allowed.is_list()) {
        const List& options = allowed.as_list();
        for (size_t i = 0; i < options.size() && text.size() <= rt::utf8::kExcerptLength; ++i)
          text += (i ? (i + 1 == options.size() ? " or " : ", ") : "") + options[i].repr();
      } else {
        text = allowed.repr();
      }
      entry->second = rt::utf8::excerpt(text);
    }
    return entry->second;
  }

  // The schema a "$ref" into the root's "$defs" or "definitions" names.
  const Map& resolve(const std::string& path) const {
    for (const char* prefix : {"#/$defs/", "#/definitions/"}) {
      std::string p = prefix;
      if (path.rfind(p, 0) != 0) continue;
      const Value* defs = root_.find(p.substr(2, p.size() - 3));
      if (!defs || !defs->is_map()) break;
      const Value* target = defs->as_map().find(path.substr(p.size()));
      if (target && target->is_map()) return target->as_map();
      break;
    }
    throw rt::ValueError("unresolvable schema reference " + rt::utf8::excerpt(path));
  }

  // The schema itself, or the one its chain of "$ref"s ends at.
  const Map& referenced(const Map& schema) {
    const Map* current = &schema;
    for (size_t hops = 0;; ++hops) {
      const Value* ref = current->find("$ref");
      if (!ref || !ref->is_text()) return *current;
      if (hops == limits_.max_check_depth) too_deep();
      spend(1);
      current = &resolve(ref->as_text());
    }
  }

  // The value against the schema a "$ref" names, checked once: the result is kept for the next
  // time the same schema meets the same value.
  Value check_reference(const Value& value, const std::string& path) {
    const Map& target = resolve(path);
    auto [entry, first_time] = results_.try_emplace({&target, &value});
    Result& result = entry->second;
    if (!first_time) {
      if (!result.done)
        throw rt::ValueError(not_checked() + "the schema reference " + quoted(path) +
                             " leads back to itself for the same value");
      spend_on(result.errors.begin(), result.errors.end());
      errors.insert(errors.end(), result.errors.begin(), result.errors.end());
      return result.out;
    }
    const size_t first = errors.size();
    Value out = check(value, target);
    spend_on(errors.begin() + static_cast<std::ptrdiff_t>(first), errors.end());
    result.errors.assign(errors.begin() + static_cast<std::ptrdiff_t>(first), errors.end());
    result.out = out;
    result.done = true;
    return out;
  }

  // The first branch the value matches. When none does, the errors of one branch: the one whose
  // errors reach deepest into the value (it matched the most), else the first.
  Value check_any(const Value& value, const List& options) {
    const size_t first = errors.size();
    std::vector<FieldError> closest;
    std::optional<size_t> closest_reach;
    for (const auto& option : options) {
      if (!option.is_map()) continue;
      Value out = check(value, option.as_map());
      if (errors.size() == first) return out;
      size_t reach = 0;
      for (size_t i = first; i < errors.size(); ++i) reach = std::max(reach, errors[i].loc.size());
      spend_on(errors.begin() + static_cast<std::ptrdiff_t>(first), errors.end());
      if (!closest_reach || reach > *closest_reach) {
        closest.assign(std::make_move_iterator(errors.begin() + static_cast<std::ptrdiff_t>(first)),
                       std::make_move_iterator(errors.end()));
        closest_reach = reach;
      }
      errors.resize(first);
    }
    errors.insert(errors.end(), std::make_move_iterator(closest.begin()),
                  std::make_move_iterator(closest.end()));
    return value;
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

  // A pattern the matcher cannot take is not checked. Compiling one is paid for by its program's
  // size, a refused one too. Matching is paid for before it starts, by the text's size times the
  // program's, since the matcher may visit every instruction of the program for each byte.
  void check_pattern(const std::string& text, const Map& schema) {
    const Value* expression = schema.find("pattern");
    if (!expression || !expression->is_text()) return;
    bool compiled = false;
    const CompiledPattern& pattern = compiled_pattern(expression->as_text(), &compiled);
    if (compiled) spend(pattern.cost);
    if (!pattern.pattern) return;
    spend((text.size() + 1) * pattern.pattern->program_size() / 1024);
    if (!pattern.pattern->found_in(text))
      fail("String should match pattern " + quoted(expression->as_text()), "string_pattern_mismatch");
  }

  struct Result {
    bool done = false;  // false while the value is being checked against the schema
    Value out;
    std::vector<FieldError> errors;
  };

  const Map& root_;
  const ToolSchemaLimits& limits_;
  const std::string subject_;
  std::vector<std::string> loc_;
  std::size_t steps_ = 0;
  std::size_t depth_ = 0;
  std::map<std::pair<const Map*, const Value*>, Result> results_;
  std::unordered_map<const Value*, std::size_t> sizes_;
  std::unordered_map<const Value*, std::string> choices_;
};

// Every "pattern" of a JSON-given schema that the matcher cannot take, each once (`seen` holds
// those found, so that a schema of many patterns costs a look-up each), found where the check
// reads schemas.
void find_unchecked_patterns(const Map& schema, std::vector<ToolSchema::UncheckedPattern>& found,
                             std::unordered_set<std::string>& seen) {
  if (const Value* pattern = schema.find("pattern"); pattern && pattern->is_text()) {
    if (std::optional<std::string> reason = TextPattern::refusal(pattern->as_text())) {
      ToolSchema::UncheckedPattern entry{rt::utf8::excerpt(pattern->as_text()), std::move(*reason)};
      if (seen.insert(entry.pattern + '\0' + entry.reason).second) found.push_back(std::move(entry));
    }
  }
  auto each_schema = [&](const Value* holder) {
    if (!holder) return;
    if (holder->is_map()) {
      for (const auto& [name, sub] : holder->as_map())
        if (sub.is_map()) find_unchecked_patterns(sub.as_map(), found, seen);
    } else if (holder->is_list()) {
      for (const auto& sub : holder->as_list())
        if (sub.is_map()) find_unchecked_patterns(sub.as_map(), found, seen);
    }
  };
  for (const char* key : {"items", "additionalProperties"})
    if (const Value* sub = schema.find(key); sub && sub->is_map())
      find_unchecked_patterns(sub->as_map(), found, seen);
  for (const char* key : {"properties", "$defs", "definitions", "anyOf", "oneOf"})
    each_schema(schema.find(key));
}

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
  if (const CompiledPattern& compiled = compiled_pattern(expression); !compiled.pattern)
    throw rt::ValueError("pattern " + rt::Value(expression).repr() +
                         " is not a regular expression this library can check: " + compiled.refusal);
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
  ToolSchema made(std::move(schema));
  std::unordered_set<std::string> seen;
  find_unchecked_patterns(made.schema_, made.unchecked_patterns_, seen);
  return made;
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
  const std::string name = title();
  Checker checker(schema_, limits_, rt::utf8::excerpt(name));
  Value out = checker.check_object(args, schema_);
  if (!checker.errors.empty())
    throw rt::ValidationError(name.empty() ? "tool arguments" : name, std::move(checker.errors),
                              limits_.max_error_text);
  return std::move(out.as_map());
}

}  // namespace ornil::lc
