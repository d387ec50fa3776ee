/*
 * Copies a call's arguments with their secrets hidden. redacted_for_preview walks texts, lists and
 * maps recursively; in a map the key decides first, through is_secret_key and name_parts, and only
 * a value under a harmless key is walked further.
 */
#include "ornil_agents/agent/hitl/preview_redaction.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "platform/connectors/pii_masking.hpp"

namespace ornil_agents::agent::hitl {

namespace rt = ornil::rt;

namespace {

// Compared with whole lower-case name parts, never with substrings. "apikey" needs its own entry
// because a name without a separator or case change stays one part.
constexpr std::array<std::string_view, 10> SECRET_NAME_PARTS = {
    "key",    "apikey",     "token",       "secret",        "password",
    "passwd", "credential", "credentials", "authorization", "cookie"};

// The cast matters: a negative char passed to isupper is undefined behaviour.
bool is_upper(char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; }
bool is_lower(char c) { return std::islower(static_cast<unsigned char>(c)) != 0; }

// "X-Auth-Token" -> x, auth, token; "apiKey" -> api, key; "APIKey" -> api, key.
std::vector<std::string> name_parts(std::string_view key) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (c == '_' || c == '-') {
      // Doubled or trailing separators leave empty parts, which match no entry.
      parts.emplace_back();
      continue;
    }
    const bool lower_to_upper = i > 0 && is_upper(c) && is_lower(key[i - 1]);
    const bool acronym_end =
        i > 0 && i + 1 < key.size() && is_upper(c) && is_upper(key[i - 1]) && is_lower(key[i + 1]);
    if ((lower_to_upper || acronym_end) && !parts.back().empty()) parts.emplace_back();
    parts.back() += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return parts;
}

}  // namespace

bool is_secret_key(std::string_view key) {
  for (const auto& part : name_parts(key))
    if (std::find(SECRET_NAME_PARTS.begin(), SECRET_NAME_PARTS.end(), part) != SECRET_NAME_PARTS.end())
      return true;
  return false;
}

rt::Value redacted_for_preview(const rt::Value& arguments) {
  if (arguments.is_text()) return rt::Value(tarvo_core::mask_secrets(arguments.as_text()));
  if (arguments.is_list()) {
    rt::List out;
    for (const auto& item : arguments.as_list()) out.push_back(redacted_for_preview(item));
    return rt::Value(std::move(out));
  }
  if (arguments.is_map()) {
    rt::Map out;
    // A secret key hides its whole value, even a nested map or list.
    for (const auto& [key, value] : arguments.as_map())
      out.set(key, is_secret_key(key) ? rt::Value("***") : redacted_for_preview(value));
    return rt::Value(std::move(out));
  }
  return arguments;
}

}  // namespace ornil_agents::agent::hitl
