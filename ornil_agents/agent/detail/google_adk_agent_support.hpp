// What the agent-kit agent's files share: reading run options, telling error kinds apart.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/value/errors.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::agent::detail {

// The option as text: none when absent or none; a value of another kind as its text form.
inline std::optional<std::string> text_option(const ornil::rt::Map& options, std::string_view key) {
  const ornil::rt::Value value = options.get(key);
  if (value.is_null()) return std::nullopt;
  return value.is_text() ? value.as_text() : value.str();
}

inline bool is_value_error(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ornil::rt::ValueError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace ornil_agents::agent::detail
