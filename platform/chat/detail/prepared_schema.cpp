#include "platform/chat/detail/prepared_schema.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::lc::detail {

namespace {

using rt::FieldError;
using rt::List;
using rt::Map;
using rt::Value;

constexpr std::size_t kValueSteps = ToolSchemaLimits::STEPS_PER_VALUE;

// The kinds of value a "type" names, as bits of a set.
enum Kind : std::uint8_t {
  kString = 1,
  kInteger = 2,
  kNumber = 4,
  kBoolean = 8,
  kArray = 16,
  kObject = 32,
  kNull = 64,
};

std::optional<std::uint8_t> kind_named(const std::string& type) {
  static const std::pair<const char*, Kind> names[] = {
      {"string", kString}, {"integer", kInteger}, {"number", kNumber}, {"boolean", kBoolean},
      {"array", kArray},   {"object", kObject},   {"null", kNull}};
  for (const auto& [name, kind] : names)
    if (type == name) return kind;
  return std::nullopt;  // a type this checker does not know is the model's business
}

// The kinds the value is of, as JSON sees them: an int is an integer and a number, so is a float
// without a fraction; a bool is neither.
std::uint8_t kinds_of(const Value& value) {
  if (value.is_text()) return kString;
  if (value.is_int()) return kInteger | kNumber;
  if (value.is_double()) {
    const double d = value.as_double();
    return kNumber | (std::isfinite(d) && std::trunc(d) == d ? kInteger : 0);
  }
  if (value.is_bool()) return kBoolean;
  if (value.is_list()) return kArray;
  if (value.is_map()) return kObject;
  if (value.is_null()) return kNull;
  return 0;
}

std::pair<std::string, std::string> type_failure(std::uint8_t kind) {
  switch (kind) {
    case kString: return {"Input should be a valid string", "string_type"};
    case kInteger: return {"Input should be a valid integer", "int_type"};
    case kNumber: return {"Input should be a valid number", "float_type"};
    case kBoolean: return {"Input should be a valid boolean", "bool_type"};
    case kArray: return {"Input should be a valid list", "list_type"};
    case kObject: return {"Input should be a valid dictionary", "dict_type"};
    default: return {"Input should be None", "none_required"};
  }
}

// What compiling an expression again costs, by the bytes RE2 parses and its program's instructions.
std::size_t compile_steps(std::size_t bytes, std::size_t instructions) {
  constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
  constexpr std::size_t per_byte = ToolSchemaLimits::COMPILE_STEPS_PER_BYTE;
  constexpr std::size_t per_instruction = ToolSchemaLimits::COMPILE_STEPS_PER_INSTRUCTION;
  if (bytes > most / 2 / per_byte || instructions > most / 2 / per_instruction) return most;
  return bytes * per_byte + instructions * per_instruction;
}

// What comparing or copying a value costs: one for each value in it, and the bytes of its texts
// and keys.
std::size_t value_steps(const Value& value) {
  std::size_t steps = 1;
  if (value.is_text()) steps += value.as_text().size();
  if (value.is_bytes()) steps += value.as_bytes().size();
  if (value.is_list())
    for (const auto& item : value.as_list()) steps += value_steps(item);
  if (value.is_map())
    for (const auto& [key, item] : value.as_map()) steps += key.size() + value_steps(item);
  return steps;
}

// The bytes a copy of the value copies (a list or a map is shared, not copied).
std::size_t copied_bytes(const Value& value) {
  return value.is_text() ? value.as_text().size() : value.is_bytes() ? value.as_bytes().size() : 0;
}

// A text of the schema or of the arguments as an error quotes it.
std::string quoted(std::string_view text) { return "'" + rt::utf8::excerpt(text) + "'"; }

// The allowed values as an error lists them.
std::string choices_text(const Value& allowed) {
  std::string text;
  if (allowed.is_list()) {
    const List& options = allowed.as_list();
    for (size_t i = 0; i < options.size() && text.size() <= rt::utf8::kExcerptLength; ++i)
      text += (i ? (i + 1 == options.size() ? " or " : ", ") : "") + options[i].repr();
  } else {
    text = allowed.repr();
  }
  return rt::utf8::excerpt(text);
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

const Value* bound_number(const Map& schema, const char* key) {
  const Value* bound = schema.find(key);
  return bound && bound->is_strict_number() ? bound : nullptr;
}

std::optional<std::int64_t> bound_count(const Map& schema, const char* key) {
  const Value* bound = schema.find(key);
  return bound && bound->is_int() ? std::optional<std::int64_t>(bound->as_int()) : std::nullopt;
}

}  // namespace

// One schema of the prepared form: what checking a value against it reads, each part taken from
// the schema's map once.
struct SchemaNode {
  struct Property {
    const std::string* name;
    const SchemaNode* node;  // null: not a schema, the value is passed on as given
  };

  // "$ref", when a text: the node checks nothing else. Its target is null when it names no schema.
  const std::string* reference = nullptr;
  const SchemaNode* target = nullptr;
  // "anyOf", else "oneOf", when a list: the branches that are schemas.
  bool branched = false;
  std::vector<const SchemaNode*> branches;
  // "type": the kinds it takes (any, when it names one this checker does not know or none), and,
  // when it names more than one, how a refusal lists them.
  bool typed = false;
  bool any_kind = false;
  std::uint8_t kinds = 0;
  std::string type_names;
  // "enum" (a list) and "const": what comparing a value with them costs, and how a refusal lists them.
  const List* allowed = nullptr;
  std::size_t allowed_steps = 0;
  std::string allowed_text;
  const Value* fixed = nullptr;
  std::size_t fixed_steps = 0;
  std::string fixed_text;
  // Bounds of a number and of a list's length.
  const Value* exclusive_minimum = nullptr;
  const Value* minimum = nullptr;
  const Value* maximum = nullptr;
  std::optional<std::int64_t> min_items;
  std::optional<std::int64_t> max_items;
  // "pattern": its place among the schema's distinct expressions, and the expression.
  std::optional<std::size_t> pattern;
  const std::string* expression = nullptr;
  const SchemaNode* items = nullptr;
  // "properties" in their order, the map their names are looked up in, and what looking each up
  // costs (its name hashed and compared, then copied into the checked map).
  std::vector<Property> properties;
  const Map* declared = nullptr;
  std::size_t properties_steps = 0;
  std::vector<const std::string*> required;
  std::size_t required_steps = 0;
  // "additionalProperties": false, or a schema.
  bool forbids_extra = false;
  const SchemaNode* extra = nullptr;
  const Value* fallback = nullptr;  // "default"
  std::size_t fallback_steps = 0;
};

// Reads a schema into its nodes, each map once, then resolves the references and gives the
// patterns their memory.
class Preparation {
 public:
  explicit Preparation(PreparedSchema& into) : into_(into) {}

  // The schema's node. One that checks nothing (no key of it is one the check reads) is the
  // prepared form's one empty node, so that a peer's many empty schemas take no room of their own.
  const SchemaNode& read(const Map& schema) {
    if (auto found = read_.find(&schema); found != read_.end()) return *found->second;
    auto made = std::make_unique<SchemaNode>();
    fill(*made, schema);
    const SchemaNode* node = made.get();
    if (checks_nothing(*made)) {
      node = into_.nodes_.front().get();
    } else {
      if (made->reference) referring_.push_back(made.get());
      into_.nodes_.push_back(std::move(made));
    }
    read_.emplace(&schema, node);
    return *node;
  }

  // Each "$ref" pointed at the schema it names in the root's "$defs" or "definitions".
  void resolve_references() {
    for (SchemaNode* node : referring_) {
      const std::string& path = *node->reference;
      for (std::string_view prefix : {std::string_view("#/$defs/"), std::string_view("#/definitions/")}) {
        if (path.rfind(prefix, 0) != 0) continue;
        const Value* defs = into_.schema_.find(prefix.substr(2, prefix.size() - 3));
        if (!defs || !defs->is_map()) break;
        const Value* target = defs->as_map().find(std::string_view(path).substr(prefix.size()));
        if (target && target->is_map()) node->target = &read(target->as_map());
        break;
      }
    }
  }

  // The distinct expressions share max_pattern_memory equally; those past the number it gives
  // MIN_PATTERN_MEMORY each get none and are not checked.
  void share_pattern_memory(std::size_t max_memory) {
    std::vector<PreparedSchema::Pattern>& patterns = into_.patterns_;
    if (patterns.empty()) return;
    const std::size_t least = ToolSchemaLimits::MIN_PATTERN_MEMORY;
    const std::size_t held = std::min(patterns.size(), max_memory / least);
    const std::size_t share = held == 0 ? 0 : std::min(TextPattern::DEFAULT_MEMORY, max_memory / held);
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      if (i < held) {
        patterns[i].held = std::make_unique<HeldPattern>(patterns[i].expression, share);
        continue;
      }
      note_unchecked(patterns[i].expression, "past max_pattern_memory (" + std::to_string(max_memory) +
                                                 " bytes), which holds " + std::to_string(held) +
                                                 " patterns");
    }
  }

 private:
  void fill(SchemaNode& node, const Map& schema) {
    if (const Value* ref = schema.find("$ref"); ref && ref->is_text()) node.reference = &ref->as_text();
    for (const char* key : {"anyOf", "oneOf"}) {
      const Value* options = schema.find(key);
      if (!options || !options->is_list()) continue;
      // Only the first list is checked; the other's schemas are read for their patterns.
      const bool checked = !node.branched;
      node.branched = true;
      for (const auto& option : options->as_list())
        if (option.is_map()) {
          const SchemaNode& branch = read(option.as_map());
          if (checked) node.branches.push_back(&branch);
        }
    }
    if (const Value* type = schema.find("type")) read_type(node, *type);
    if (const Value* allowed = schema.find("enum"); allowed && allowed->is_list()) {
      node.allowed = &allowed->as_list();
      for (const auto& entry : *node.allowed) node.allowed_steps += value_steps(entry);
      node.allowed_text = choices_text(*allowed);
    }
    if (const Value* fixed = schema.find("const")) {
      node.fixed = fixed;
      node.fixed_steps = value_steps(*fixed);
      node.fixed_text = choices_text(*fixed);
    }
    node.exclusive_minimum = bound_number(schema, "exclusiveMinimum");
    node.minimum = bound_number(schema, "minimum");
    node.maximum = bound_number(schema, "maximum");
    node.min_items = bound_count(schema, "minItems");
    node.max_items = bound_count(schema, "maxItems");
    if (const Value* pattern = schema.find("pattern"); pattern && pattern->is_text())
      read_pattern(node, pattern->as_text());
    if (const Value* items = schema.find("items"); items && items->is_map())
      node.items = &read(items->as_map());
    if (const Value* properties = schema.find("properties"); properties && properties->is_map()) {
      node.declared = &properties->as_map();
      for (const auto& [name, sub] : *node.declared) {
        node.properties.push_back({&name, sub.is_map() ? &read(sub.as_map()) : nullptr});
        node.properties_steps += 1 + 2 * name.size();
      }
    }
    if (const Value* required = schema.find("required"); required && required->is_list())
      for (const auto& name : required->as_list())
        if (name.is_text()) {
          node.required.push_back(&name.as_text());
          node.required_steps += 1 + name.as_text().size();
        }
    if (const Value* extra = schema.find("additionalProperties")) {
      node.forbids_extra = extra->is_bool() && !extra->as_bool();
      if (extra->is_map()) node.extra = &read(extra->as_map());
    }
    if (const Value* fallback = schema.find("default")) {
      node.fallback = fallback;
      node.fallback_steps = value_steps(*fallback);
    }
    // Definitions are read wherever they are, for their patterns; references name the root's.
    for (const char* key : {"$defs", "definitions"})
      if (const Value* defs = schema.find(key); defs && defs->is_map())
        for (const auto& [name, sub] : defs->as_map())
          if (sub.is_map()) read(sub.as_map());
  }

  static bool checks_nothing(const SchemaNode& node) {
    return !node.reference && !node.branched && (!node.typed || node.any_kind) && !node.allowed &&
           !node.fixed && !node.exclusive_minimum && !node.minimum && !node.maximum && !node.min_items &&
           !node.max_items && !node.pattern && !node.items && !node.declared && node.required.empty() &&
           !node.forbids_extra && !node.extra && !node.fallback;
  }

  void read_type(SchemaNode& node, const Value& type) {
    std::vector<const std::string*> names;
    if (type.is_text()) names.push_back(&type.as_text());
    if (type.is_list())
      for (const auto& t : type.as_list())
        if (t.is_text()) names.push_back(&t.as_text());
    node.typed = true;
    node.any_kind = names.empty();
    for (const std::string* name : names) {
      const std::optional<std::uint8_t> kind = kind_named(*name);
      node.any_kind = node.any_kind || !kind;
      node.kinds |= kind.value_or(0);
    }
    if (node.any_kind || names.size() == 1) return;
    // Enough of the names for the excerpt.
    std::string listed;
    for (size_t i = 0; i < names.size() && listed.size() <= rt::utf8::kExcerptLength; ++i)
      listed += (i ? (i + 1 == names.size() ? " or " : ", ") : "") + *names[i];
    node.type_names = rt::utf8::excerpt(listed);
  }

  // A pattern the matcher cannot take is noted, once, and left unchecked; the others are kept once
  // each, however many schemas share them.
  void read_pattern(SchemaNode& node, const std::string& expression) {
    node.expression = &expression;
    auto [entry, fresh] = expressions_.try_emplace(expression);
    if (fresh) {
      if (std::optional<std::string> reason = TextPattern::refusal(expression)) {
        note_unchecked(expression, std::move(*reason));
      } else {
        entry->second = into_.patterns_.size();
        into_.patterns_.push_back({.expression = expression, .held = nullptr});
      }
    }
    node.pattern = entry->second;
  }

  void note_unchecked(std::string_view expression, std::string reason) {
    ToolSchema::UncheckedPattern entry{rt::utf8::excerpt(expression), std::move(reason)};
    if (unchecked_seen_.insert(entry.pattern + '\0' + entry.reason).second)
      into_.unchecked_.push_back(std::move(entry));
  }

  PreparedSchema& into_;
  std::unordered_map<const Map*, const SchemaNode*> read_;
  std::vector<SchemaNode*> referring_;
  // Each distinct expression: its place among the patterns, none when it is refused.
  std::unordered_map<std::string_view, std::optional<std::size_t>> expressions_;
  std::unordered_set<std::string> unchecked_seen_;
};

// One check of an argument map. Every unit of work is paid for from a budget of steps, and a
// "$ref" is checked once per value it meets (its result kept), so that no schema makes the check
// cost more than max_check_steps, however its references and branches fan out.
class Checker {
 public:
  // Thrown past `allowance` steps, short of max_check_steps.
  struct PastAllowance {};

  Checker(const PreparedSchema& prepared, const ToolSchemaLimits& limits, std::size_t allowance)
      : prepared_(prepared),
        limits_(limits),
        subject_(rt::utf8::excerpt(prepared.title_)),
        allowance_(allowance) {}

  std::vector<FieldError> errors;

  // The value checked against the node; failures are recorded, and the value (with defaults filled
  // in for objects) is returned either way. `value` stays in place for the whole check: its address
  // stands for its place in the arguments.
  Value check(const Value& value, const SchemaNode& node) {
    Nesting nesting(*this);
    spend(kValueSteps);
    if (node.reference) return check_reference(value, node);
    if (node.branched) return check_any(value, node.branches);
    if (node.typed && !node.any_kind && !(node.kinds & kinds_of(value))) {
      if (node.type_names.empty()) {
        auto [msg, kind] = type_failure(node.kinds);
        fail(std::move(msg), std::move(kind));
      } else {
        fail("Input should be of type " + node.type_names, "type");
      }
      return kept(value);
    }
    if (node.allowed) {
      spend(node.allowed_steps);
      const bool found =
          std::any_of(node.allowed->begin(), node.allowed->end(), [&](const Value& v) { return v == value; });
      if (!found) {
        fail("Input should be " + node.allowed_text, "enum");
        return kept(value);
      }
    }
    if (node.fixed) {
      spend(node.fixed_steps);
      if (!(*node.fixed == value)) {
        fail("Input should be " + node.fixed_text, "literal_error");
        return kept(value);
      }
    }
    if (value.is_strict_number()) check_number_bounds(value, node);
    if (value.is_text()) check_pattern(value.as_text(), node);
    if (value.is_map()) return check_object(value.as_map(), node);
    if (value.is_list()) {
      Value out = value;
      if (node.items) {
        List checked;
        checked.reserve(value.as_list().size());
        size_t index = 0;
        for (const auto& item : value.as_list()) {
          loc_.push_back(std::to_string(index++));
          checked.push_back(check(item, *node.items));
          loc_.pop_back();
        }
        out = Value(std::move(checked));
      }
      check_length(static_cast<std::int64_t>(value.as_list().size()), node);
      return out;
    }
    return kept(value);
  }

  Value check_object(const Map& input, const SchemaNode& node) {
    spend(node.properties_steps);
    Map out;
    for (const auto& [name, prop] : node.properties) {
      const Value* given = input.find(*name);
      if (given) {
        loc_.push_back(place(*name));
        out.set(*name, prop ? check(*given, *prop) : kept(*given));
        loc_.pop_back();
      } else if (prop) {
        // A default filled in: a copy of its own for every call, paid for by its size.
        if (const SchemaNode& target = referenced(*prop); target.fallback) {
          spend(target.fallback_steps);
          out.set(*name, target.fallback->deep_copy());
        }
      }
    }
    spend(node.required_steps);
    for (const std::string* name : node.required)
      if (!input.contains(*name)) {
        loc_.push_back(place(*name));
        fail("Field required", "missing");
        loc_.pop_back();
      }
    for (const auto& [name, given] : input) {
      spend(1 + name.size());
      if (node.declared && node.declared->contains(name)) continue;
      loc_.push_back(place(name));
      if (node.forbids_extra) {
        fail("Extra inputs are not permitted", "extra_forbidden");
      } else {
        spend(name.size());
        out.set(name, node.extra ? check(given, *node.extra) : kept(given));
      }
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

  // Steps never pass max_check_steps: the work that would is refused before it is done.
  void spend(std::size_t steps) {
    if (steps > limits_.max_check_steps - steps_)
      throw rt::ValueError(not_checked() + "checking them takes more than max_check_steps (" +
                           std::to_string(limits_.max_check_steps) + ") steps");
    steps_ += steps;
    if (steps_ > allowance_) throw PastAllowance{};
  }

  static std::size_t error_steps(const FieldError& error) {
    std::size_t steps = kValueSteps + error.msg.size() + error.type.size();
    for (const std::string& place : error.loc) steps += place.size();
    return steps;
  }

  void fail(std::string msg, std::string type) {
    FieldError error{loc_, std::move(msg), std::move(type)};
    spend(error_steps(error));
    errors.push_back(std::move(error));
  }

  // Errors kept once more (copied or moved), paid for as when they were made.
  void spend_on(std::vector<FieldError>::const_iterator begin, std::vector<FieldError>::const_iterator end) {
    std::size_t steps = 0;
    for (auto it = begin; it != end; ++it) steps += error_steps(*it);
    spend(steps);
  }

  // A key of the arguments as a place in an error: a long one cut, as errors quote a peer's text.
  static std::string place(const std::string& key) {
    return key.size() <= rt::utf8::kExcerptLength ? key : rt::utf8::excerpt(key);
  }

  // The value as given, paid for by the bytes its copy copies.
  Value kept(const Value& value) {
    spend(copied_bytes(value));
    return value;
  }

  [[noreturn]] static void unresolvable(const SchemaNode& node) {
    throw rt::ValueError("unresolvable schema reference " + rt::utf8::excerpt(*node.reference));
  }

  // The node itself, or the one its chain of "$ref"s ends at.
  const SchemaNode& referenced(const SchemaNode& node) {
    const SchemaNode* current = &node;
    for (size_t hops = 0; current->reference; ++hops) {
      if (hops == limits_.max_check_depth) too_deep();
      spend(1);
      if (!current->target) unresolvable(*current);
      current = current->target;
    }
    return *current;
  }

  // The value against the schema a "$ref" names, checked once: the result is kept for the next
  // time the same schema meets the same value.
  Value check_reference(const Value& value, const SchemaNode& node) {
    if (!node.target) unresolvable(node);
    auto [entry, first_time] = results_.try_emplace({node.target, &value});
    Result& result = entry->second;
    if (!first_time) {
      if (!result.done)
        throw rt::ValueError(not_checked() + "the schema reference " + quoted(*node.reference) +
                             " leads back to itself for the same value");
      spend_on(result.errors.begin(), result.errors.end());
      errors.insert(errors.end(), result.errors.begin(), result.errors.end());
      return kept(result.out);
    }
    const size_t first = errors.size();
    Value out = check(value, *node.target);
    spend_on(errors.begin() + static_cast<std::ptrdiff_t>(first), errors.end());
    result.errors.assign(errors.begin() + static_cast<std::ptrdiff_t>(first), errors.end());
    result.out = kept(out);
    result.done = true;
    return out;
  }

  // The first branch the value matches. When none does, the errors of one branch: the one whose
  // errors reach deepest into the value (it matched the most), else the first.
  Value check_any(const Value& value, const std::vector<const SchemaNode*>& branches) {
    const size_t first = errors.size();
    std::vector<FieldError> closest;
    std::optional<size_t> closest_reach;
    for (const SchemaNode* branch : branches) {
      Value out = check(value, *branch);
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
    return kept(value);
  }

  // The first bound the number breaks, as the validation library words it.
  void check_number_bounds(const Value& value, const SchemaNode& node) {
    auto order = [&](const Value* bound) -> std::optional<Order> {
      if (!bound) return std::nullopt;
      return compare_numbers(value, *bound);
    };
    if (auto o = order(node.exclusive_minimum); o && *o != Order::Above)
      return fail("Input should be greater than " + node.exclusive_minimum->str(), "greater_than");
    if (auto o = order(node.minimum); o && *o != Order::Above && *o != Order::Equal)
      return fail("Input should be greater than or equal to " + node.minimum->str(), "greater_than_equal");
    if (auto o = order(node.maximum); o && *o != Order::Below && *o != Order::Equal)
      return fail("Input should be less than or equal to " + node.maximum->str(), "less_than_equal");
  }

  void check_length(std::int64_t size, const SchemaNode& node) {
    if (node.min_items && size < *node.min_items)
      return fail("List should have at least " + items_text(*node.min_items) + " after validation, not " +
                      std::to_string(size),
                  "too_short");
    if (node.max_items && size > *node.max_items)
      fail("List should have at most " + items_text(*node.max_items) + " after validation, not " +
               std::to_string(size),
           "too_long");
  }

  // A pattern that is not checked costs nothing. Matching is paid for before it starts, by the
  // text's size times the program's: RE2 may visit every instruction of the program for each byte.
  void check_pattern(const std::string& text, const SchemaNode& node) {
    if (!node.pattern) return;
    const TextPattern* pattern = program(*node.pattern);
    if (!pattern) return;
    const std::size_t bytes = text.size() + 1;
    const std::size_t program = pattern->program_size();
    const std::size_t most = std::numeric_limits<std::size_t>::max();
    spend(program != 0 && bytes > most / program ? most : bytes * program);
    if (!pattern->found_in(text))
      fail("String should match pattern " + quoted(*node.expression), "string_pattern_mismatch");
  }

  // The pattern's program, held till the check ends; none for a pattern that is not checked. One
  // the process's total let go of is compiled again, paid for first.
  const TextPattern* program(std::size_t index) {
    if (programs_.empty()) programs_.resize(prepared_.patterns_.size());
    std::shared_ptr<const TextPattern>& program = programs_[index];
    if (program) return program.get();
    const HeldPattern* held = prepared_.patterns_[index].held.get();
    if (!held || !held->compiles()) return nullptr;
    program = held->program();
    if (program) return program.get();
    spend(compile_steps(held->translated_size(), held->program_size()));
    try {
      program = held->compile_again();
    } catch (const rt::ValueError& e) {
      throw rt::ValueError(not_checked() + "the pattern " + quoted(held->expression()) +
                           " did not compile again: " + e.what());
    }
    return program.get();
  }

  struct Result {
    bool done = false;  // false while the value is being checked against the schema
    Value out;
    std::vector<FieldError> errors;
  };

  const PreparedSchema& prepared_;
  const ToolSchemaLimits& limits_;
  const std::string subject_;
  const std::size_t allowance_;
  std::vector<std::string> loc_;
  std::size_t steps_ = 0;
  std::size_t depth_ = 0;
  std::map<std::pair<const SchemaNode*, const Value*>, Result> results_;
  // The programs of the patterns used so far, by their place among the schema's.
  std::vector<std::shared_ptr<const TextPattern>> programs_;
};

PreparedSchema::PreparedSchema(rt::Map schema, const ToolSchemaLimits& limits)
    : schema_(std::move(schema)), max_pattern_memory_(limits.max_pattern_memory) {
  if (const Value* title = schema_.find("title"); title && title->is_text()) title_ = title->as_text();
  nodes_.push_back(std::make_unique<SchemaNode>());  // the empty node
  Preparation preparation(*this);
  root_ = &preparation.read(schema_);
  preparation.resolve_references();
  preparation.share_pattern_memory(max_pattern_memory_);
  const bool none_held =
      std::none_of(patterns_.begin(), patterns_.end(), [](const Pattern& p) { return p.held != nullptr; });
  compiled_.store(none_held, std::memory_order_release);
}

PreparedSchema::~PreparedSchema() = default;

void PreparedSchema::compile_patterns() const {
  std::call_once(compiling_, [this] {
    // What only compiling finds (a program past its share, repetitions nested past 1000) is left
    // unchecked.
    for (const Pattern& pattern : patterns_)
      if (pattern.held) pattern.held->compile();
    compiled_.store(true, std::memory_order_release);
  });
}

std::optional<rt::Map> PreparedSchema::check(const rt::Map& args, const ToolSchemaLimits& limits,
                                             std::size_t allowance) const {
  if (!patterns_compiled()) compile_patterns();
  Checker checker(*this, limits, allowance);
  Value out;
  try {
    out = checker.check_object(args, *root_);
  } catch (const Checker::PastAllowance&) {
    return std::nullopt;
  }
  if (!checker.errors.empty())
    throw rt::ValidationError(title_.empty() ? "tool arguments" : title_, std::move(checker.errors),
                              limits.max_error_text);
  return std::move(out.as_map());
}

}  // namespace ornil::lc::detail
