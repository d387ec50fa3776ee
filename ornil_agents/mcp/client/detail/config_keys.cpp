/*
 * Turns single keys of a server's entry into checked C++ values, or raises an error that names
 * both the server and the key. The readers ending in "_key" look the key up and deal with absence;
 * for numbers they hand a present value to the matching "_value" check, which also serves a caller
 * that already holds the value. No state is kept between calls, and the entry itself is never
 * changed.
 */
#include "ornil_agents/mcp/client/detail/config_keys.hpp"

#include <cmath>

#include "runtime/value/errors.hpp"

namespace ornil_agents::mcp::client::detail {

namespace rt = ornil::rt;

void wrong_kind(const std::string& server_name, std::string_view key, std::string_view expected,
                const rt::Value& given) {
  throw rt::TypeError("MCP server '" + server_name + "': \"" + std::string(key) + "\" must be " +
                      std::string(expected) + ", got " + given.type_name());
}

void out_of_range(const std::string& server_name, std::string_view key, std::string_view what) {
  throw rt::ValueError("MCP server '" + server_name + "': \"" + std::string(key) + "\" " + std::string(what));
}

// Null counts as absent here, unlike in the other readers, where a present null fails the kind
// check. An empty text is a present value and is returned as it is, not replaced by the fallback.
std::optional<std::string> text_key(const std::string& server_name, const rt::Map& config,
                                    std::string_view key, std::optional<std::string> fallback) {
  const rt::Value* value = config.find(key);
  if (!value || value->is_null()) return fallback;
  if (!value->is_text()) wrong_kind(server_name, key, "a text", *value);
  return value->as_text();
}

std::vector<std::string> text_list_key(const std::string& server_name, const rt::Map& config,
                                       std::string_view key) {
  std::vector<std::string> out;
  const rt::Value* value = config.find(key);
  if (!value) return out;
  if (!value->is_list()) wrong_kind(server_name, key, "a list of texts", *value);
  for (const rt::Value& item : value->as_list()) {
    // One wrong item refuses the whole list, and the error gives the kind of the list value, not
    // of the item.
    if (!item.is_text()) wrong_kind(server_name, key, "a list of texts", *value);
    out.push_back(item.as_text());
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> text_map_key(const std::string& server_name,
                                                              const rt::Map& config, std::string_view key) {
  std::vector<std::pair<std::string, std::string>> out;
  const rt::Value* value = config.find(key);
  if (!value) return out;
  if (!value->is_map()) wrong_kind(server_name, key, "a map of texts", *value);
  for (const auto& [name, item] : value->as_map()) {
    if (!item.is_text()) wrong_kind(server_name, key, "a map of texts", *value);
    out.emplace_back(name, item.as_text());
  }
  return out;
}

double seconds_value(const std::string& server_name, std::string_view key, const rt::Value& value,
                     Seconds rule) {
  // The kind is checked before the conversion to double, so a bool or a numeric text never reaches
  // the range test.
  if (!value.is_strict_number()) wrong_kind(server_name, key, "a number of seconds", value);
  const double seconds = value.as_double();
  switch (rule) {
    case Seconds::not_negative:
      // Written as a negated comparison because NaN compares false with everything: "seconds < 0"
      // would let NaN through, while this form refuses it.
      if (!(seconds >= 0)) out_of_range(server_name, key, "must not be negative");
      break;
    case Seconds::positive:
      if (!(seconds > 0)) out_of_range(server_name, key, "must be a positive number of seconds");
      break;
    case Seconds::positive_finite:
      // Only positive infinity is left for isinf to catch; zero, negatives and NaN already fail
      // the first test.
      if (!(seconds > 0) || std::isinf(seconds))
        out_of_range(server_name, key, "must be a positive number of seconds");
      break;
  }
  return seconds;
}

double seconds_key(const std::string& server_name, const rt::Map& config, std::string_view key,
                   double fallback, Seconds rule) {
  const rt::Value* value = config.find(key);
  // The fallback is returned without being held against the rule, so the caller must pass one that
  // satisfies it.
  if (!value) return fallback;
  return seconds_value(server_name, key, *value, rule);
}

std::int64_t count_value(const std::string& server_name, std::string_view key, const rt::Value& value,
                         std::int64_t minimum) {
  if (!value.is_int()) wrong_kind(server_name, key, "an integer", value);
  // The minimum itself is accepted: with a minimum of 1, a value of 1 passes and 0 raises "must be
  // at least 1".
  if (value.as_int() < minimum) out_of_range(server_name, key, "must be at least " + std::to_string(minimum));
  return value.as_int();
}

std::int64_t count_key(const std::string& server_name, const rt::Map& config, std::string_view key,
                       std::int64_t fallback, std::int64_t minimum) {
  const rt::Value* value = config.find(key);
  if (!value) return fallback;
  return count_value(server_name, key, *value, minimum);
}

}  // namespace ornil_agents::mcp::client::detail
