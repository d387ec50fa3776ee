/*
 * Adds up the token counts of model calls and converts them to and from a dict Value. When both
 * sides are present, addition comes down to operator+=, which adds the three totals and merges
 * each detail map through sum_details. from_value checks the kinds of what it reads, while
 * to_value writes the same keys and leaves out absent detail maps.
 */
#include "platform/chat/usage.hpp"

#include "runtime/value/errors.hpp"
#include "runtime/value/map_reader.hpp"

namespace ornil::lc {

namespace {

rt::Map sum_details(const rt::Map& left, const rt::Map& right) {
  rt::Map sum = left;
  for (const auto& [key, count] : right) {
    // Only a key found on both sides is checked and added; a key of one side alone is copied as it
    // is. {cache_read: 3} with {cache_read: 2, audio: 1} gives {cache_read: 5, audio: 1}.
    if (rt::Value* existing = sum.find(key)) {
      if (!existing->is_int() || !count.is_int()) {
        throw rt::TypeError("token detail '" + key + "' must be an int count, got " +
                            (existing->is_int() ? count : *existing).type_name());
      }
      *existing = existing->as_int() + count.as_int();
    } else {
      sum.set(key, count);
    }
  }
  return sum;
}

bool has_entries(const std::optional<rt::Map>& details) { return details && !details->empty(); }

std::optional<rt::Map> merge_details(const std::optional<rt::Map>& left,
                                     const std::optional<rt::Map>& right) {
  // Two empty or absent maps give an absent one, so an empty map does not survive addition.
  if (!has_entries(left) && !has_entries(right)) return std::nullopt;
  return sum_details(left.value_or(rt::Map{}), right.value_or(rt::Map{}));
}

std::optional<rt::Map> read_details(rt::MapReader& reader, std::string_view key) {
  const rt::Map* details = reader.optional_map(key);
  if (!details) return std::nullopt;
  for (const auto& [name, count] : *details) {
    if (!count.is_int())
      throw rt::TypeError(reader.field_context(key) + " entry '" + name + "' must be int, got " +
                          count.type_name());
  }
  return *details;
}

}  // namespace

UsageMetadata& UsageMetadata::operator+=(const UsageMetadata& other) {
  input_tokens += other.input_tokens;
  output_tokens += other.output_tokens;
  total_tokens += other.total_tokens;
  input_token_details = merge_details(input_token_details, other.input_token_details);
  output_token_details = merge_details(output_token_details, other.output_token_details);
  return *this;
}

std::optional<UsageMetadata> operator+(const std::optional<UsageMetadata>& left,
                                       const std::optional<UsageMetadata>& right) {
  if (!left) return right;
  if (!right) return left;
  // This operator+ takes its left operand by value, so neither argument changes.
  return *left + *right;
}

rt::Value UsageMetadata::to_value() const {
  rt::Map form{
      {"input_tokens", input_tokens}, {"output_tokens", output_tokens}, {"total_tokens", total_tokens}};
  if (input_token_details) form.set("input_token_details", rt::make_map(*input_token_details));
  if (output_token_details) form.set("output_token_details", rt::make_map(*output_token_details));
  return rt::make_map(std::move(form));
}

UsageMetadata UsageMetadata::from_value(const rt::Value& value) {
  rt::MapReader reader(value, "UsageMetadata");
  UsageMetadata usage;
  usage.input_tokens = reader.integer("input_tokens");
  usage.output_tokens = reader.integer("output_tokens");
  // The total is taken as given and is not checked against input plus output.
  usage.total_tokens = reader.integer("total_tokens");
  usage.input_token_details = read_details(reader, "input_token_details");
  usage.output_token_details = read_details(reader, "output_token_details");
  reader.refuse_unread();
  return usage;
}

}  // namespace ornil::lc
