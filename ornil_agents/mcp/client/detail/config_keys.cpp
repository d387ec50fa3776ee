#include "ornil_agents/mcp/client/detail/config_keys.hpp"

#include "runtime/value/errors.hpp"

namespace ornil_agents::mcp::client::detail {

namespace rt = ornil::rt;

void wrong_kind(const std::string& server_name, std::string_view key, std::string_view expected,
                const rt::Value& given) {
  throw rt::TypeError("MCP server '" + server_name + "': \"" + std::string(key) + "\" must be " +
                      std::string(expected) + ", got " + given.type_name());
}

std::optional<std::string> text_key(const std::string& server_name, const rt::Map& config,
                                    std::string_view key, std::optional<std::string> fallback) {
  const rt::Value* value = config.find(key);
  if (!value || value->is_null()) return fallback;
  if (!value->is_text()) wrong_kind(server_name, key, "a text", *value);
  return value->as_text();
}

double seconds_key(const std::string& server_name, const rt::Map& config, std::string_view key,
                   double fallback) {
  const rt::Value* value = config.find(key);
  if (!value) return fallback;
  if (!value->is_strict_number()) wrong_kind(server_name, key, "a number of seconds", *value);
  return value->as_double();
}

std::vector<std::string> text_list_key(const std::string& server_name, const rt::Map& config,
                                       std::string_view key) {
  std::vector<std::string> out;
  const rt::Value* value = config.find(key);
  if (!value) return out;
  if (!value->is_list()) wrong_kind(server_name, key, "a list of texts", *value);
  for (const rt::Value& item : value->as_list()) {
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

}  // namespace ornil_agents::mcp::client::detail
