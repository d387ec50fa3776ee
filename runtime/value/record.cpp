/*
 * Validates, dumps and compares records by walking their table of type-erased field entries.
 * validate_record passes each given value to its entry's load, which ends in a FieldCodec; the
 * codecs here add failures to FieldIssues under the current path instead of throwing, so one pass
 * collects them all. model_dump and write_json both walk the table and then the extras, and must
 * leave out the same fields.
 */
#include "runtime/value/record.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "runtime/text/ascii.hpp"
#include "runtime/value/text_form.hpp"

namespace ornil::rt {

// Turns the current path into texts: inside field "tags" at index 2, the error's path is {"tags",
// "2"}. loc itself stays as it is, because each LocScope removes its own step.
void FieldIssues::add(std::string msg, std::string type) {
  std::vector<std::string> path;
  path.reserve(loc.size());
  for (const Step& step : loc) {
    if (const auto* index = std::get_if<std::size_t>(&step))
      path.push_back(std::to_string(*index));
    else if (const auto* name = std::get_if<std::string_view>(&step))
      path.emplace_back(*name);
    else
      path.push_back(std::get<std::string>(step));
  }
  errors.push_back(FieldError{std::move(path), std::move(msg), std::move(type)});
}

namespace detail {

bool validate_record(RecordBase& record, const Map& input, FieldIssues& issues) {
  // An enclosing record or list may already have added failures, so success means that the count
  // did not grow: 2 before and 2 after is a pass.
  const size_t failures_before = issues.errors.size();
  const FieldTable& table = record.field_table();
  for (const FieldEntry& entry : table.entries()) {
    LocScope at(issues, entry.name);
    // A key given as null counts as given, so it meets the required check and load decides whether
    // null is acceptable. An absent optional field keeps the value the record was constructed
    // with.
    if (const Value* given = input.find(entry.name))
      entry.load(record, *given, issues);
    else if (entry.required)
      issues.add("Field required", "missing");
  }
  const ExtraPolicy policy = record.record_extra_policy();
  if (policy != ExtraPolicy::Ignore) {
    for (const auto& [key, value] : input) {
      if (table.find(key)) continue;
      if (policy == ExtraPolicy::Allow) {
        record.extras().set(key, value);
      } else {
        LocScope at(issues, key);
        issues.add("Extra inputs are not permitted", "extra_forbidden");
      }
    }
  }
  return issues.errors.size() == failures_before;
}

std::string enum_choices(const std::vector<std::string_view>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    // The separator goes before item i: of three values, i = 1 gets a comma and i = 2, the last,
    // gets "or".
    if (i > 0) out += i + 1 == values.size() ? " or " : ", ";
    out += repr_text(values[i]);
  }
  return out;
}

}  // namespace detail

// ---- field table ----

const FieldEntry* FieldTable::find(std::string_view name) const {
  for (const FieldEntry& entry : entries_)
    if (entry.name == name) return &entry;
  return nullptr;
}

// Replacing in place keeps the field's index, which FieldRef relies on. The whole entry is
// replaced, so a field declared again loses the earlier required flag and checks unless they are
// set again.
size_t FieldTable::put(FieldEntry entry) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].name == entry.name) {
      entries_[i] = std::move(entry);
      return i;
    }
  }
  entries_.push_back(std::move(entry));
  return entries_.size() - 1;
}

// ---- records ----

Map RecordBase::model_dump(const DumpOptions& options) const {
  Map out;
  auto keep = [&](const std::string& name, const Value& value) {
    return !options.exclude.contains(name) && !(options.exclude_none && value.is_null());
  };
  for (const FieldEntry& entry : field_table().entries()) {
    // Tested before the read, so an excluded field is never converted; the same test inside keep
    // serves the extras.
    if (options.exclude.contains(entry.name)) continue;
    Value value = entry.read(*this, &options);
    if (keep(entry.name, value)) out.set(entry.name, std::move(value));
  }
  for (const auto& [name, value] : extras_)
    if (keep(name, value)) out.set(name, value);
  return out;
}

void RecordBase::write_json(JsonWriter& out, const DumpOptions& options) const {
  const FieldTable& table = field_table();
  bool shadowed = false;
  // validate_record never stores a declared name in the extras, but the mutable extras() lets a
  // caller do so. Streaming would then write that key twice, while the map from model_dump holds
  // it once.
  for (const auto& entry : extras_) shadowed = shadowed || table.find(entry.first) != nullptr;
  if (shadowed || out.options().sort_keys) {
    out.map(model_dump(options));
    return;
  }
  out.begin_object();
  // write is not told to look at exclude, so the name is tested here; exclude_none is left to
  // write, which knows the field's value.
  for (const FieldEntry& entry : table.entries())
    if (options.exclude.empty() || !options.exclude.contains(entry.name)) entry.write(*this, out, options);
  for (const auto& [name, value] : extras_) {
    if (options.exclude.contains(name) || (options.exclude_none && value.is_null())) continue;
    out.key(name);
    out.value(value);
  }
  out.end_object();
}

std::optional<Value> RecordBase::get(std::string_view name) const {
  // A declared field wins over an extra of the same name. The null options ask for the attribute
  // form, in which a nested record stays an object.
  if (const FieldEntry* entry = field_table().find(name)) return entry->read(*this, nullptr);
  if (const Value* extra = extras_.find(name)) return *extra;
  return std::nullopt;
}

std::string RecordBase::type_name() const { return class_name(typeid(*this)); }

bool RecordBase::equals(const Object& other) const {
  // The exact type match also makes the static_cast below valid; a base record and one derived
  // from it are never equal, even with the same dump.
  if (typeid(*this) != typeid(other)) return false;
  return model_dump() == static_cast<const RecordBase&>(other).model_dump();
}

// ---- coercion rules ----

bool FieldCodec<bool>::load(const Value& input, bool& out, FieldIssues& issues) {
  static constexpr std::array<std::string_view, 6> kTrue{"true", "1", "yes", "on", "t", "y"};
  static constexpr std::array<std::string_view, 6> kFalse{"false", "0", "no", "off", "f", "n"};
  // Leaving the switch by break means a usable kind with an unusable value, such as 2 or "maybe",
  // reported as bool_parsing; other kinds are reported as bool_type.
  switch (input.kind()) {
    case Kind::Bool: out = input.as_bool(); return true;
    case Kind::Int:
    case Kind::Double: {
      double number = input.as_double();
      if (number == 0 || number == 1) {
        out = number == 1;
        return true;
      }
      break;
    }
    case Kind::Text:
      for (auto word : kTrue)
        if (ascii::equals_word(input.as_text(), word)) return out = true, true;
      for (auto word : kFalse)
        if (ascii::equals_word(input.as_text(), word)) return out = false, true;
      break;
    default: issues.add("Input should be a valid boolean", "bool_type"); return false;
  }
  issues.add("Input should be a valid boolean, unable to interpret input", "bool_parsing");
  return false;
}

bool FieldCodec<int64_t>::load(const Value& input, int64_t& out, FieldIssues& issues) {
  switch (input.kind()) {
    case Kind::Int:
    case Kind::Bool: out = input.as_int(); return true;
    case Kind::Double: {
      double number = input.as_double();
      // Must come first: NaN differs from its own trunc and would be reported as having a
      // fraction, while an infinity equals its trunc and would be reported as too large.
      if (!std::isfinite(number)) {
        issues.add("Input should be a finite number", "finite_number");
      } else if (number != std::trunc(number)) {
        issues.add("Input should be a valid integer, got a number with a fractional part", "int_from_float");
      } else if (number < -0x1p63 || number >= 0x1p63) {
        issues.add("Unable to parse input string as an integer, exceeded maximum size", "int_parsing_size");
      } else {
        // The cast is undefined outside int64, hence the range test before it. -2^63 is the
        // smallest int64 and is accepted; 2^63 is one past the largest and is refused. The largest
        // int64 has no exact double, so the upper bound is written as an excluded 2^63.
        out = static_cast<int64_t>(number);
        return true;
      }
      return false;
    }
    case Kind::Text: {
      // " +7 " becomes "7" and reads as 7. "+-7" keeps its plus, which from_chars refuses, so it
      // fails instead of reading as -7.
      std::string_view text = ascii::strip_blanks(input.as_text());
      // from_chars takes a "-" but not a "+"; a "+" must still be followed by a digit.
      if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
      int64_t value = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      // from_chars stops quietly at the first character it cannot use: "12a" gives 12 with no
      // error, and only the end test refuses it.
      if (ec == std::errc() && end == text.data() + text.size()) {
        out = value;
        return true;
      }
      if (ec == std::errc::result_out_of_range)
        issues.add("Unable to parse input string as an integer, exceeded maximum size", "int_parsing_size");
      else
        issues.add("Input should be a valid integer, unable to parse string as an integer", "int_parsing");
      return false;
    }
    default: issues.add("Input should be a valid integer", "int_type"); return false;
  }
}

bool FieldCodec<double>::load(const Value& input, double& out, FieldIssues& issues) {
  if (input.is_number()) {
    out = input.as_double();
    return true;
  }
  if (input.is_text()) {
    // Tests whether a number was found, not its value, so the text "0" is accepted.
    if (auto number = float_from_text(input.as_text())) {
      out = *number;
      return true;
    }
    issues.add("Input should be a valid number, unable to parse string as a number", "float_parsing");
    return false;
  }
  issues.add("Input should be a valid number", "float_type");
  return false;
}

bool FieldCodec<std::string>::load(const Value& input, std::string& out, FieldIssues& issues) {
  // No conversion is tried: the int 5 fails here instead of becoming "5", and out keeps its former
  // value.
  if (!input.is_text()) {
    issues.add("Input should be a valid string", "string_type");
    return false;
  }
  out = input.as_text();
  return true;
}

bool FieldCodec<Map>::load(const Value& input, Map& out, FieldIssues& issues) {
  if (!input.is_map()) {
    issues.add("Input should be a valid dictionary", "dict_type");
    return false;
  }
  // Copies the top level only: keys added to the field do not reach the input, but a nested list
  // or map is still shared with it.
  out = input.as_map();
  return true;
}

bool FieldCodec<List>::load(const Value& input, List& out, FieldIssues& issues) {
  if (!input.is_list()) {
    issues.add("Input should be a valid list", "list_type");
    return false;
  }
  // Items are taken unchecked, whatever their kinds; a field that needs each item validated is
  // declared as a std::vector<T>.
  out = input.as_list();
  return true;
}

}  // namespace ornil::rt
